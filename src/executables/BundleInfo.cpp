#include "executables/BundleInfo.h"

#include <QFile>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>

namespace {

// A property list this large is no bundle's Info.plist.
constexpr qint64 kMaxInfoPlist = 8 * 1024 * 1024;

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};

} // namespace

QString bundleExecutableName(const fw::FileRef& folder) {
    if (!folder)
        return {};
    // Application-like bundles keep it in Contents; a framework at its top
    // level's Resources.
    const bool framework = folder->name().endsWith(QLatin1String(".framework"), Qt::CaseInsensitive);
    fw::FileRef info = framework ? folder->child(QStringLiteral("Resources")) : folder->child(QStringLiteral("Contents"));
    info = info ? info->child(QStringLiteral("Info.plist")) : nullptr;
    if (!info)
        return {};
    QFile file(info->nativePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxInfoPlist)
        return {};
    const QByteArray bytes = file.readAll();
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    const std::unique_ptr<void, PlistFree> owner(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return {};
    plist_t value = plist_dict_get_item(root, "CFBundleExecutable");
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return {};
    char* text = nullptr;
    plist_get_string_val(value, &text);
    const QString name = QString::fromUtf8(text);
    free(text);
    return name;
}
