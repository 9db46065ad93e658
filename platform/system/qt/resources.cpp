#include "platform/system/qt/resources.h"

#include <QDir>
#include <QResource>

namespace tessaroy {

namespace {

// The entry of `folder` whose name equals `name` regardless of ASCII case.
std::optional<QString> entryIgnoringCase(const QString& folder, std::string_view name) {
    const QString wanted = QString::fromLatin1(name.data(), qsizetype(name.size()));
    const auto entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0) return folder + "/" + entry;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> QtResources::find(std::string_view type,
                                                  std::string_view name) const {
    const auto typeFolder = entryIgnoringCase(QStringLiteral(":"), type);
    if (!typeFolder) return std::nullopt;
    const auto path = entryIgnoringCase(*typeFolder, name);
    if (!path) return std::nullopt;
    const QResource resource(*path);
    // A compressed resource has no bytes of its own in the image to hand out.
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(resource.data()),
                            std::size_t(resource.size()));
}

}  // namespace tessaroy
