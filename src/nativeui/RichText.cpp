/*
 * Converts between a QTextDocument and RTF bytes, keeping bold, italic, underline, size, colour
 * and paragraph alignment. Writing goes over the document twice, first to gather the colours and
 * then to write paragraphs that refer to them by number. Reading scans the bytes once with a stack
 * of group states, collecting runs of styled text and one alignment per paragraph; the target
 * document is cleared and refilled only after the scan has succeeded. The file functions at the
 * end wrap these two conversions with a size-limited read and an atomic save.
 */
#include "nativeui/RichText.h"

#include <QColor>
#include <QFileInfo>
#include <QList>
#include <optional>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <vector>

#include "framework/SafeFiles.h"

namespace tillerset {

namespace {

void appendEscaped(QByteArray& out, const QString& text) {
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\t') {
            // The space ends the control word and readers swallow it; without it, a following "x"
            // would make the word \tabx.
            out += "\\tab ";
        } else if (u == QChar::LineSeparator || u == '\n') {
            out += "\\line ";
        } else if (u >= 0x20 && u < 0x80) {
            out += char(u);
        } else if (u < 0x20) {
            // Other control characters have no place in a text.
        } else {
            // \uN takes a signed 16-bit number; the "?" is the fallback that
            // readers without Unicode show (\uc1). Characters beyond the
            // basic plane arrive here as their two surrogates.
            out += "\\u" + QByteArray::number(int(int16_t(u))) + '?';
        }
    }
}

} // namespace

namespace {

// The foreground colour a fragment sets itself; none for the default.
std::optional<QColor> ownColour(const QTextCharFormat& format) {
    if (!format.hasProperty(QTextFormat::ForegroundBrush) || format.foreground().style() == Qt::NoBrush)
        return std::nullopt;
    return format.foreground().color();
}

// Null means left, which needs no word because the \pard before it already resets to left. Qt's
// leading and trailing flags have the same values as left and right.
const char* alignmentWord(Qt::Alignment alignment) {
    if (alignment & Qt::AlignHCenter)
        return "\\qc";
    if (alignment & Qt::AlignJustify)
        return "\\qj";
    if (alignment & (Qt::AlignRight | Qt::AlignTrailing))
        return "\\qr";
    return nullptr;
}

} // namespace

QByteArray rtfFromDocument(const QTextDocument& document) {
    // Colours go into a table first: the text names them by their place in it (0 is the default).
    QList<QRgb> colours;
    // Colours are kept in order of first use, without duplicates. rgb() leaves out transparency,
    // so two colours that differ only in that share one entry.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const auto colour = it.fragment().isValid() ? ownColour(it.fragment().charFormat()) : std::nullopt;
                colour && !colours.contains(colour->rgb()))
                colours << colour->rgb();
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}";
    if (!colours.isEmpty()) {
        // The lone semicolon is entry 0, the default. With red and then blue in use, the table
        // reads ";", red, blue, so red is \cf1 and blue is \cf2.
        out += "{\\colortbl;";
        for (QRgb c : colours)
            out += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
                   QByteArray::number(qBlue(c)) + ';';
        out += '}';
    }
    // This size stands before any text and outside any inner group, so documentFromRTF takes it as
    // the base size and not as one the text sets.
    out += "\n\\f0\\fs24 ";
    // Each paragraph ends with \par, the last one too, as RTF writers do.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Without this reset, a left-aligned paragraph after a centred one would stay centred,
        // since RTF carries paragraph settings on.
        out += "\\pard";
        if (const char* word = alignmentWord(block.blockFormat().alignment()))
            out += word;
        // Ends the control word before it; readers don't count this space as text.
        out += ' ';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            QByteArray style;
            // Weights below bold, such as demi-bold, are written as normal text.
            if (format.fontWeight() >= QFont::Bold)
                style += "\\b";
            if (format.fontItalic())
                style += "\\i";
            if (format.fontUnderline())
                style += "\\ul";
            // RTF counts sizes in half-points: 10.5 points is written as \fs21. A fragment without
            // a point size of its own gets no \fs and stays at the base size.
            if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0)
                style += "\\fs" + QByteArray::number(qBound(1, qRound(format.fontPointSize() * 2), kMaxHalfPoints));
            // The first pass used the same ownColour() test, so the colour is always found; the 1
            // added steps over the default entry.
            if (const auto colour = ownColour(format))
                style += "\\cf" + QByteArray::number(colours.indexOf(colour->rgb()) + 1);
            // A styled fragment gets its own group, so the closing brace ends the style and
            // nothing has to be switched off by hand.
            if (!style.isEmpty())
                out += '{' + style + ' ';
            appendEscaped(out, fragment.text());
            if (!style.isEmpty())
                out += '}';
        }
        out += "\\par\n";
    }
    out += "}\n";
    return out;
}

namespace {

// The formatting in force at one nesting level. An opening brace copies it and a closing brace
// drops the copy, so a change inside a group, skip included, ends with that group.
struct GroupState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 0; // 0: the document's own size
    int colour = 0;     // a place in the colour table; 0 the default
    Qt::Alignment alignment = Qt::AlignLeft;
    bool skip = false;        // an ignorable destination (font table, pictures ...)
    bool colourTable = false; // the colour table's group
    int ucSkip = 1;
};

// The colour table never grows past this many entries.
constexpr int kMaxColours = 4096;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Groups whose contents aren't body text. Without this list, font names, for example, would end up
// in the document; a group not listed here, and not marked with \*, still gives its text.
bool skippedDestination(const QByteArray& word) {
    static const char* const names[] = {"fonttbl", "stylesheet", "info",     "pict",    "header",
                                        "footer",  "headerl",  "headerr",    "footerl",  "footerr", "object",
                                        "themedata", "colorschememapping", "latentstyles", "datastore",
                                        "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnstbl",
                                        "mmathPr", "filetbl", "fldinst", "expandedcolortbl"};
    for (const char* n : names)
        if (word == n)
            return true;
    return false;
}

} // namespace

// A text that breaks off before its last closing brace is not an error: whatever was read up to
// there is used.
bool documentFromRTF(const QByteArray& rtf, QTextDocument& document, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!rtf.trimmed().startsWith("{\\rtf"))
        return fail(QStringLiteral("The text is not in the RTF format."));
    constexpr size_t kMaxDepth = 200;

    // Runs of text with their style, built first so that a failure leaves the document as it was.
    struct Run {
        QString text;
        bool bold;
        bool italic;
        bool underline;
        int halfPoints;
        int colour;
        // Alignment is left out because it belongs to paragraphs, so one run can span several of
        // them.
        bool sameStyle(const GroupState& s) const {
            return bold == s.bold && italic == s.italic && underline == s.underline && halfPoints == s.halfPoints &&
                   colour == s.colour;
        }
    };
    std::vector<Run> runs;
    // The alignment of each paragraph, in order; a paragraph takes the one in
    // force where it ends.
    std::vector<Qt::Alignment> alignments;
    // Entry 0 is the default colour: no colour of its own.
    QList<std::optional<QColor>> colours;
    // -1 means the component wasn't given. An entry with none of the three is the default colour.
    int red = -1, green = -1, blue = -1; // the colour-table entry being read
    // The base state lies beneath the outermost group and is never popped, so stack.back() is
    // valid throughout.
    std::vector<GroupState> stack{GroupState{}};
    int pendingSkip = 0; // fallback characters still to drop after \uN
    // All text enters the runs here, so this one check silences skipped groups and the colour
    // table. A paragraph break must come in as "\n" on its own, because only then is its alignment
    // recorded; the rebuild below relies on one alignment per break.
    auto emitText = [&](const QString& text) {
        GroupState& s = stack.back();
        if (s.skip || s.colourTable || text.isEmpty())
            return;
        if (text == QLatin1String("\n"))
            alignments.push_back(s.alignment);
        if (!runs.empty() && runs.back().sameStyle(s))
            runs.back().text += text;
        else
            runs.push_back({text, s.bold, s.italic, s.underline, s.halfPoints, s.colour});
    };
    auto emitChar = [&](QChar c) {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        // Control characters have no place in a text (tabs come as \tab).
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            return;
        emitText(QString(c));
    };

    const qsizetype n = rtf.size();
    bool started = false;
    for (qsizetype i = 0; i < n;) {
        const char c = rtf.at(i);
        if (c == '{') {
            // The base state counts too, so 199 groups can be open at once and the 200th nested
            // brace is refused.
            if (stack.size() >= kMaxDepth)
                return fail(QStringLiteral("The RTF text nests too deeply."));
            stack.push_back(stack.back());
            started = true;
            ++i;
            continue;
        }
        if (c == '}') {
            // The outermost group stays on the stack here, so its alignment can still be read
            // after the loop.
            if (stack.size() <= 1)
                break; // the end of the outermost group; anything after it is ignored
            stack.pop_back();
            ++i;
            continue;
        }
        // Bare line breaks only lay out the RTF source, like the one rtfFromDocument puts after
        // each \par.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            if (stack.back().colourTable) {
                // A semicolon closes an entry, and other plain characters in the table mean
                // nothing. Once the table is full, further entries are dropped.
                if (c == ';' && colours.size() < kMaxColours) {
                    // Components left out beside one that was given count as 0, so \red255; alone
                    // is pure red.
                    colours << (red < 0 && green < 0 && blue < 0
                                    ? std::nullopt
                                    : std::optional<QColor>(QColor(qMax(red, 0), qMax(green, 0), qMax(blue, 0))));
                    red = green = blue = -1;
                }
                ++i;
                continue;
            }
            emitChar(QChar::fromLatin1(c));
            ++i;
            continue;
        }
        // A control word or symbol.
        ++i;
        if (i >= n)
            break;
        const char next = rtf.at(i);
        if (!isLetter(next)) {
            ++i;
            if (next == '\\' || next == '{' || next == '}') {
                emitChar(QChar::fromLatin1(next));
            } else if (next == '\'') {
                // \'hh: a byte of the ANSI code page; read as Latin-1.
                if (i + 2 <= n) {
                    bool ok = false;
                    // For example, \'e9 gives 0xE9, which is "é".
                    const int byte = rtf.mid(i, 2).toInt(&ok, 16);
                    // Both places are passed over even when they aren't hexadecimal digits, so
                    // they don't show up as text.
                    i += 2;
                    if (ok)
                        emitChar(QChar(byte));
                }
            } else if (next == '*') {
                // Marks the whole group, and those nested in it, as ignorable until its closing
                // brace.
                stack.back().skip = true;
            } else if (next == '~') {
                emitChar(QChar(0xA0));
            } else if (next == '\n' || next == '\r') {
                // A backslash before a line break means \par. In a CR LF pair the CR makes the
                // break and the LF is then skipped as a bare line break, so only one paragraph
                // ends.
                pendingSkip = 0;
                emitText(QStringLiteral("\n"));
            }
            continue;
        }
        qsizetype start = i;
        while (i < n && isLetter(rtf.at(i)) && i - start < 32)
            ++i;
        const QByteArray word = rtf.mid(start, i - start);
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        if (i < n && rtf.at(i) == '-') {
            negative = true;
            ++i;
        }
        qsizetype digits = 0;
        // Ten digits give at most 9,999,999,999, which fits a long long, so the sum can't
        // overflow.
        while (i < n && isDigit(rtf.at(i)) && digits < 10) {
            param = param * 10 + (rtf.at(i) - '0');
            ++i;
            ++digits;
            hasParam = true;
        }
        if (negative)
            param = -param;
        // One space belongs to the control word; a second one is text.
        if (i < n && rtf.at(i) == ' ')
            ++i;

        GroupState& s = stack.back();
        // Line, section and page breaks all end a paragraph here. A new break also ends the wait
        // for fallback characters, which would otherwise eat the text after it.
        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            pendingSkip = 0;
            emitText(QStringLiteral("\n"));
        } else if (word == "tab") {
            pendingSkip = 0;
            emitText(QStringLiteral("\t"));
        } else if (word == "b") {
            // \b and \b1 switch on, \b0 switches off; the italic and underline words work the same
            // way.
            s.bold = !hasParam || param != 0;
        } else if (word == "i") {
            s.italic = !hasParam || param != 0;
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "ulth") {
            s.underline = !hasParam || param != 0;
        } else if (word == "ulnone") {
            s.underline = false;
        } else if (word == "fs" && hasParam) {
            // The size set before any text, outside every group, is the
            // document's own (the writer's and other writers' \fs24):
            // text at it keeps the area's font. Any other is the text's.
            if (!(stack.size() <= 2 && runs.empty()))
                s.halfPoints = int(qBound(1LL, param, qint64(kMaxHalfPoints)));
        } else if (word == "cf" && hasParam) {
            // The number is stored without a look at the table and resolved only when the document
            // is filled, where one past the table's end means the default colour.
            s.colour = int(qBound(0LL, param, qint64(kMaxColours)));
        } else if (word == "red" && hasParam) {
            red = int(qBound(0LL, param, 255LL));
        } else if (word == "green" && hasParam) {
            green = int(qBound(0LL, param, 255LL));
        } else if (word == "blue" && hasParam) {
            blue = int(qBound(0LL, param, 255LL));
        } else if (word == "colortbl") {
            s.colourTable = true;
            // A later table replaces an earlier one, and its entries are numbered from 0 again.
            colours.clear();
        } else if (word == "pard") {
            s.alignment = Qt::AlignLeft;
        } else if (word == "ql") {
            s.alignment = Qt::AlignLeft;
        } else if (word == "qc") {
            s.alignment = Qt::AlignHCenter;
        } else if (word == "qr") {
            s.alignment = Qt::AlignRight;
        } else if (word == "qj") {
            s.alignment = Qt::AlignJustify;
        } else if (word == "plain") {
            // Resets character formatting only; the paragraph's alignment stays.
            s.bold = s.italic = s.underline = false;
            s.halfPoints = 0;
            s.colour = 0;
        } else if (word == "uc") {
            s.ucSkip = hasParam ? int(qBound(0LL, param, 10LL)) : 1;
        } else if (word == "u" && hasParam) {
            pendingSkip = 0;
            const int code = int(param < 0 ? param + 65536 : param);
            if (code >= 0x20 && code <= 0xFFFF)
                emitText(QString(QChar(char16_t(code))));
            // Set even when the number gave no text, because its fallback still follows.
            pendingSkip = s.ucSkip;
        } else if (word == "emdash") {
            emitText(QString(QChar(0x2014)));
        } else if (word == "endash") {
            emitText(QString(QChar(0x2013)));
        } else if (word == "bullet") {
            emitText(QString(QChar(0x2022)));
        } else if (word == "lquote") {
            emitText(QString(QChar(0x2018)));
        } else if (word == "rquote") {
            emitText(QString(QChar(0x2019)));
        } else if (word == "ldblquote") {
            emitText(QString(QChar(0x201C)));
        } else if (word == "rdblquote") {
            emitText(QString(QChar(0x201D)));
        } else if (skippedDestination(word)) {
            s.skip = true;
        }
    }
    if (!started)
        return fail(QStringLiteral("The text is not in the RTF format."));

    // The last paragraph mark ends the last paragraph; it opens no new one.
    const Qt::Alignment lastAlignment = stack.back().alignment;
    // Leaves exactly one alignment per paragraph. "A\par B\par" gives two breaks and two
    // alignments, and the last break is cut; "A\par B" gives one of each, and the last alignment
    // is added for B.
    if (!runs.empty() && runs.back().text.endsWith(QLatin1Char('\n'))) {
        runs.back().text.chop(1);
        if (runs.back().text.isEmpty())
            runs.pop_back();
    } else {
        alignments.push_back(lastAlignment);
    }
    // Nothing below can fail, so the old contents are given up only now.
    document.clear();
    QTextCursor cursor(&document);
    size_t paragraph = 0;
    auto alignParagraph = [&] {
        QTextBlockFormat block = cursor.blockFormat();
        block.setAlignment(paragraph < alignments.size() ? alignments[paragraph] : lastAlignment);
        cursor.setBlockFormat(block);
    };
    // A cleared document already has one empty paragraph, so the first is aligned in place without
    // inserting a block.
    alignParagraph();
    for (const Run& run : runs) {
        QTextCharFormat format;
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run.italic);
        // Underline, size and colour are set only when present; otherwise the format leaves them
        // open and the document's defaults apply.
        if (run.underline)
            format.setFontUnderline(true);
        // Half-points back to points: 21 gives 10.5.
        if (run.halfPoints > 0)
            format.setFontPointSize(run.halfPoints / 2.0);
        if (run.colour > 0 && run.colour < colours.size() && colours.at(run.colour))
            format.setForeground(*colours.at(run.colour));
        // The first piece continues the current paragraph and each further one opens a new block.
        // A run ending in a break gives an empty last piece, so its block is ready for the next
        // run.
        const QStringList paragraphs = run.text.split(QLatin1Char('\n'));
        for (qsizetype p = 0; p < paragraphs.size(); ++p) {
            if (p > 0) {
                cursor.insertBlock();
                ++paragraph;
                // insertBlock() copies the previous paragraph's format, so each new block needs
                // its own alignment.
                alignParagraph();
            }
            cursor.insertText(paragraphs.at(p), format);
        }
    }
    return true;
}

// Returns false for a null reference, a failed read or a text that isn't usable RTF, and the
// document keeps its contents in each case.
bool openRTFDFile(QTextDocument& document, const fw::FileRef& file) {
    if (!file)
        return false;
    QString path = file->nativePath();
    // An RTFD is a folder with its text in TXT.rtf; a plain file is read as RTF itself.
    if (QFileInfo(path).isDir())
        path = file->child(QStringLiteral("TXT.rtf"))->nativePath();
    const fw::CheckedRead read = fw::readRegularFile(path, kMaxRTFBytes);
    if (read.error)
        return false;
    return documentFromRTF(read.data, document);
}

bool saveRTFFile(const QTextDocument& document, const fw::FileRef& file) {
    // saveAtomically's result tests true on failure, hence the negation; a null reference returns
    // false without writing.
    return file && !fw::saveAtomically(file->nativePath(), rtfFromDocument(document));
}

} // namespace tillerset
