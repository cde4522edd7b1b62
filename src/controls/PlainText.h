#pragma once
// Texts from the processed application and from files shown in cells,
// labels and help tags: never read as rich text (a help tag's rich-text guess
// would load `<img src=...>`), kept to one line where a line is all there is
// room for, and bounded so a huge text can't stall painting.
#include <QString>

namespace controls {

// At most this many characters of a text are measured and drawn.
constexpr int kMaximumShownCharacters = 2000;

// The text for one line: line ends and tabs as blanks, bounded.
QString oneLine(const QString& text);
// A help tag that shows the text as it is (escaped, bounded).
QString plainToolTip(const QString& text);

} // namespace controls
