// hiutil: makes the search index of a help book's language folder.
//
//   hiutil -Caf <index> <folder>
//
// -C creates the index, -a indexes every page, -f names the index file. The
// folder is walked without following any link, at most 64 folders deep;
// each .html or .htm page (regular files only, at most 16 MiB) is parsed
// with libxml2's HTML parser in recover mode, without network access.
//
// The index is an SQLite database with one full-text (FTS5) table:
//
//   CREATE VIRTUAL TABLE pages USING fts5(path, anchor, title, keywords, text)
//
//   path      the page's path relative to the folder ("sub/page.html")
//   anchor    the page's anchors (names of "a" elements and every "id"),
//             separated by blanks
//   title     the text of the page's "title" element
//   keywords  the content of its "keywords" meta tag, then that of its
//             "description" meta tag
//   text      the text of its body
//
// and a table `info(key, value)` holding "format" = "1" and "folder" = the
// folder's name. The index is saved atomically, so a reader never sees half
// an index and a killed run leaves no temporary file.
//
// It prints nothing when all went well; otherwise one line per problem on
// standard error, and exits with 1 (2 for wrong arguments).
#include <QFile>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ToolSupport.h"
#include "framework/SafeFiles.h"

namespace {

constexpr const char* kTool = "hiutil";
constexpr int kMaxDepth = 64;
constexpr qint64 kMaxPageBytes = 16 * 1024 * 1024;
// A page's texts are capped in the index; the rest adds nothing a search needs.
constexpr size_t kMaxTextBytes = 4 * 1024 * 1024;

struct Page {
    std::string path;
    std::string anchors;
    std::string title;
    std::string keywords;
    std::string text;
};

bool endsWithPageExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == "html" || ext == "htm";
}

void appendText(std::string& to, const xmlChar* text) {
    if (!text || to.size() >= kMaxTextBytes)
        return;
    const char* s = reinterpret_cast<const char*>(text);
    if (!to.empty() && to.back() != ' ')
        to.push_back(' ');
    to.append(s, std::min(std::strlen(s), kMaxTextBytes - to.size()));
}

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string result = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return result;
}

bool isNamed(xmlNode* node, const char* name) {
    return node->name && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Walks the parsed tree without recursion, so deep nesting costs no stack.
void collect(xmlNode* root, Page& page) {
    std::string description;
    struct Frame {
        xmlNode* node;
        bool inTitle;
        bool inBody;
    };
    std::vector<Frame> stack;
    for (xmlNode* n = root; n; n = n->next)
        stack.push_back({n, false, false});
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        xmlNode* node = f.node;
        bool inTitle = f.inTitle;
        bool inBody = f.inBody;
        if (node->type == XML_ELEMENT_NODE) {
            if (isNamed(node, "script") || isNamed(node, "style"))
                continue;
            if (isNamed(node, "title"))
                inTitle = true;
            if (isNamed(node, "body"))
                inBody = true;
            if (isNamed(node, "meta")) {
                const std::string name = attribute(node, "name");
                if (strcasecmp(name.c_str(), "keywords") == 0)
                    appendText(page.keywords, reinterpret_cast<const xmlChar*>(attribute(node, "content").c_str()));
                else if (strcasecmp(name.c_str(), "description") == 0)
                    description = attribute(node, "content");
            }
            std::string anchor = isNamed(node, "a") ? attribute(node, "name") : std::string();
            if (!anchor.empty())
                appendText(page.anchors, reinterpret_cast<const xmlChar*>(anchor.c_str()));
            const std::string id = attribute(node, "id");
            if (!id.empty() && id != anchor)
                appendText(page.anchors, reinterpret_cast<const xmlChar*>(id.c_str()));
        } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (inTitle)
                appendText(page.title, node->content);
            else if (inBody)
                appendText(page.text, node->content);
        }
        std::vector<Frame> children;
        for (xmlNode* c = node->children; c; c = c->next)
            children.push_back({c, inTitle, inBody});
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    if (!description.empty())
        appendText(page.keywords, reinterpret_cast<const xmlChar*>(description.c_str()));
}

struct Indexer {
    std::string root;
    std::string skipName;  // the index being written, when it lies in the folder
    std::string skipTemp;  // the prefix of the atomic save's named temporaries
    std::vector<Page> pages;
    int problems = 0;

    void problem(const std::string& path, const std::string& reason) {
        std::fprintf(stderr, "%s: %s: %s\n", kTool, path.c_str(), reason.c_str());
        ++problems;
    }

    void indexPage(const std::string& full, const std::string& relative) {
        const fw::CheckedRead read =
            fw::readRegularFile(QString::fromStdString(full), kMaxPageBytes, fw::FinalLink::Refuse);
        if (read.error) {
            problem(relative, read.error->message.toStdString());
            return;
        }
        const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
        htmlDocPtr doc = htmlReadMemory(read.data.constData(), int(read.data.size()), relative.c_str(), nullptr, options);
        Page page;
        page.path = relative;
        if (doc) {
            collect(doc->children, page);
            xmlFreeDoc(doc);
        }
        pages.push_back(std::move(page));
    }

    void walk(const std::string& folder, const std::string& relative, int depth) {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            problem(relative.empty() ? "." : relative, commands::errorText(errno));
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (depth == 0 && (name == skipName || (!skipTemp.empty() && name.rfind(skipTemp, 0) == 0)))
                continue;
            const std::string full = commands::joinPath(folder, name);
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            struct stat st;
            if (::lstat(full.c_str(), &st) != 0) {
                problem(rel, commands::errorText(errno));
                continue;
            }
            if (S_ISLNK(st.st_mode))
                continue; // links are not followed: the page they name is indexed where it lies
            if (S_ISDIR(st.st_mode)) {
                if (depth + 1 >= kMaxDepth)
                    problem(rel, "folder nested too deeply; not indexed");
                else
                    walk(full, rel, depth + 1);
            } else if (endsWithPageExtension(name)) {
                if (!S_ISREG(st.st_mode))
                    problem(rel, "not a regular file");
                else
                    indexPage(full, rel);
            }
        }
    }
};

bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    commands::complain(kTool, message ? message : "SQLite failed");
    sqlite3_free(message);
    return false;
}

// The index is built in memory and saved atomically: a killed run leaves no
// temporary file beside the index, and the old index stays whole.
bool writeIndex(const std::string& path, const std::string& folderName, const std::vector<Page>& pages) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        commands::complain(kTool, path + ": " + (db ? sqlite3_errmsg(db) : "cannot create the index"));
        sqlite3_close(db);
        return false;
    }
    bool ok = exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                       "CREATE VIRTUAL TABLE pages USING fts5(path, anchor, title, keywords, text);"
                       "CREATE TABLE info(key TEXT PRIMARY KEY, value TEXT);");
    sqlite3_stmt* insert = nullptr;
    if (ok)
        ok = sqlite3_prepare_v2(db, "INSERT INTO pages(path, anchor, title, keywords, text) VALUES(?,?,?,?,?)", -1,
                                &insert, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < pages.size(); ++i) {
        const Page& p = pages[i];
        const std::string* columns[] = {&p.path, &p.anchors, &p.title, &p.keywords, &p.text};
        for (int c = 0; c < 5; ++c)
            sqlite3_bind_text(insert, c + 1, columns[c]->c_str(), int(columns[c]->size()), SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (ok) {
        sqlite3_stmt* info = nullptr;
        ok = sqlite3_prepare_v2(db, "INSERT INTO info(key, value) VALUES('format','1'),('folder',?)", -1, &info,
                                nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_text(info, 1, folderName.c_str(), int(folderName.size()), SQLITE_STATIC);
            ok = sqlite3_step(info) == SQLITE_DONE;
        }
        sqlite3_finalize(info);
    }
    if (!ok)
        commands::complain(kTool, path + ": " + sqlite3_errmsg(db));
    ok = ok && exec(db, "COMMIT;");
    sqlite3_int64 size = 0;
    unsigned char* bytes = ok ? sqlite3_serialize(db, "main", &size, 0) : nullptr;
    sqlite3_close(db);
    if (!ok)
        return false;
    if (!bytes) {
        commands::complain(kTool, path + ": the index could not be written out");
        return false;
    }
    fw::AtomicFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    ok = file.open() && file.write(reinterpret_cast<const char*>(bytes), size_t(size)) && file.commit();
    sqlite3_free(bytes);
    if (!ok)
        commands::complain(kTool, file.error() ? file.error()->message.toStdString() : path + ": cannot be written");
    return ok;
}

int usage() {
    std::fputs("usage: hiutil -Caf <index file> <help folder>\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    commands::useUtf8Locale();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string flags, index, folder;
    if (args.size() != 3 || args[0].size() < 2 || args[0][0] != '-')
        return usage();
    flags = args[0].substr(1);
    if (flags.find('C') == std::string::npos || flags.find('f') == std::string::npos)
        return usage();
    index = commands::absolutePath(args[1]);
    folder = commands::absolutePath(args[2]);

    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        commands::complain(kTool, folder + ": not a folder");
        return 1;
    }
    const std::string indexFolder = commands::parentPath(index);
    const std::string indexName = commands::baseName(index);

    LIBXML_TEST_VERSION
    Indexer indexer;
    indexer.root = folder;
    if (commands::absolutePath(indexFolder) == folder) {
        indexer.skipName = indexName;
        indexer.skipTemp = fw::temporaryPrefix(QByteArray::fromStdString(indexName)).toStdString();
    }
    indexer.walk(folder, "", 0);
    xmlCleanupParser();

    if (!writeIndex(index, commands::baseName(folder), indexer.pages))
        return 1;
    return indexer.problems ? 1 : 0;
}
