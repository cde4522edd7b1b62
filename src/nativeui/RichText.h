#pragma once
// A small RTF writer and reader for styled texts such as the About-box
// credits: paragraphs with their alignment, bold, italic, underline, size,
// colour and any Unicode character (written as \uN). The reader reads what
// the writer writes and the text with those styles of other RTF; pictures,
// tables and fonts are left out.
#include <QByteArray>
#include <QString>

#include "framework/FileHandle.h"

class QTextDocument;

namespace tillerset {

QByteArray rtfFromDocument(const QTextDocument& document);
// Replaces the document's content; false (the document untouched, error
// set) when the bytes are no RTF or nest too deeply.
bool documentFromRTF(const QByteArray& rtf, QTextDocument& document, QString* error = nullptr);

// Loads an RTF file, or the "TXT.rtf" of an RTFD folder; false when it cannot
// be read (the document is then unchanged).
bool openRTFDFile(QTextDocument& document, const fw::FileRef& file);
// Writes the document as RTF, atomically; false on failure.
bool saveRTFFile(const QTextDocument& document, const fw::FileRef& file);

// Largest text size, in RTF's half points (about 819 points).
constexpr int kMaxHalfPoints = 1638;

// Largest RTF file the reader accepts.
constexpr qint64 kMaxRTFBytes = qint64(16) * 1024 * 1024;

} // namespace tillerset
