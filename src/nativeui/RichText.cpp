#include "nativeui/RichText.h"

#include <QFileInfo>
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

QByteArray rtfFromDocument(const QTextDocument& document) {
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n\\f0\\fs24 ";
    // Each paragraph ends with \par, the last one too, as RTF writers do.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const bool bold = format.fontWeight() >= QFont::Bold;
            const bool italic = format.fontItalic();
            if (bold || italic) {
                out += '{';
                if (bold)
                    out += "\\b";
                if (italic)
                    out += "\\i";
                out += ' ';
            }
            appendEscaped(out, fragment.text());
            if (bold || italic)
                out += '}';
        }
        out += "\\par\n";
    }
    out += "}\n";
    return out;
}

namespace {

struct GroupState {
    bool bold = false;
    bool italic = false;
    bool skip = false; // an ignorable destination (font table, pictures ...)
    int ucSkip = 1;
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool skippedDestination(const QByteArray& word) {
    static const char* const names[] = {"fonttbl", "colortbl", "stylesheet", "info",     "pict",    "header",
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
    };
    std::vector<Run> runs;
    std::vector<GroupState> stack{GroupState{}};
    int pendingSkip = 0; // fallback characters still to drop after \uN
    auto emitText = [&](const QString& text) {
        GroupState& s = stack.back();
        if (s.skip || text.isEmpty())
            return;
        if (!runs.empty() && runs.back().bold == s.bold && runs.back().italic == s.italic)
            runs.back().text += text;
        else
            runs.push_back({text, s.bold, s.italic});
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
            if (stack.size() >= kMaxDepth)
                return fail(QStringLiteral("The RTF text nests too deeply."));
            stack.push_back(stack.back());
            started = true;
            ++i;
            continue;
        }
        if (c == '}') {
            if (stack.size() <= 1)
                break; // the end of the outermost group; anything after it is ignored
            stack.pop_back();
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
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
                    const int byte = rtf.mid(i, 2).toInt(&ok, 16);
                    i += 2;
                    if (ok)
                        emitChar(QChar(byte));
                }
            } else if (next == '*') {
                stack.back().skip = true;
            } else if (next == '~') {
                emitChar(QChar(0xA0));
            } else if (next == '\n' || next == '\r') {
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
        while (i < n && isDigit(rtf.at(i)) && digits < 10) {
            param = param * 10 + (rtf.at(i) - '0');
            ++i;
            ++digits;
            hasParam = true;
        }
        if (negative)
            param = -param;
        if (i < n && rtf.at(i) == ' ')
            ++i;

        GroupState& s = stack.back();
        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            pendingSkip = 0;
            emitText(QStringLiteral("\n"));
        } else if (word == "tab") {
            pendingSkip = 0;
            emitText(QStringLiteral("\t"));
        } else if (word == "b") {
            s.bold = !hasParam || param != 0;
        } else if (word == "i") {
            s.italic = !hasParam || param != 0;
        } else if (word == "plain") {
            s.bold = s.italic = false;
        } else if (word == "uc") {
            s.ucSkip = hasParam ? int(qBound(0LL, param, 10LL)) : 1;
        } else if (word == "u" && hasParam) {
            pendingSkip = 0;
            const int code = int(param < 0 ? param + 65536 : param);
            if (code >= 0x20 && code <= 0xFFFF)
                emitText(QString(QChar(char16_t(code))));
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
    if (!runs.empty() && runs.back().text.endsWith(QLatin1Char('\n'))) {
        runs.back().text.chop(1);
        if (runs.back().text.isEmpty())
            runs.pop_back();
    }
    document.clear();
    QTextCursor cursor(&document);
    for (const Run& run : runs) {
        QTextCharFormat format;
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run.italic);
        const QStringList paragraphs = run.text.split(QLatin1Char('\n'));
        for (qsizetype p = 0; p < paragraphs.size(); ++p) {
            if (p > 0)
                cursor.insertBlock();
            cursor.insertText(paragraphs.at(p), format);
        }
    }
    return true;
}

bool openRTFDFile(QTextDocument& document, const fw::FileRef& file) {
    if (!file)
        return false;
    QString path = file->nativePath();
    if (QFileInfo(path).isDir())
        path = file->child(QStringLiteral("TXT.rtf"))->nativePath();
    const fw::CheckedRead read = fw::readRegularFile(path, kMaxRTFBytes);
    if (read.error)
        return false;
    return documentFromRTF(read.data, document);
}

bool saveRTFFile(const QTextDocument& document, const fw::FileRef& file) {
    return file && !fw::saveAtomically(file->nativePath(), rtfFromDocument(document));
}

} // namespace tillerset
