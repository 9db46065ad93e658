#include "joiner/core/cliplist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <stdexcept>

#include "platform/core/naturalorder.h"
#include "platform/core/posixfile.h"
#include "platform/core/securefolder.h"

namespace tessaroy::joiner {

std::uint64_t ClipList::append(std::string path) {
    const std::uint64_t id = nextId_++;
    entries_.push_back(ClipEntry{id, std::move(path), kMarkWaiting, false});
    if (rowOfIdValid_) rowOfId_.emplace(id, entries_.size() - 1);
    if (observer_) observer_->entriesInserted(entries_.size() - 1, 1);
    return id;
}

void ClipList::setPath(std::size_t i, std::string path) {
    entries_.at(i).path = std::move(path);
    if (observer_) observer_->entriesChanged(i, i);
}

void ClipList::setMark(std::size_t i, int mark) {
    entries_.at(i).mark = mark;
    if (observer_) observer_->entriesChanged(i, i);
}

std::optional<std::size_t> ClipList::indexOf(std::uint64_t id) const {
    if (!rowOfIdValid_) {
        rowOfId_.clear();
        rowOfId_.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) rowOfId_.emplace(entries_[i].id, i);
        rowOfIdValid_ = true;
    }
    const auto it = rowOfId_.find(id);
    if (it == rowOfId_.end()) return std::nullopt;
    return it->second;
}

bool ClipList::setMarkOf(std::uint64_t id, int mark) {
    const auto row = indexOf(id);
    if (!row) return false;
    setMark(*row, mark);
    return true;
}

void ClipList::swapPaths(std::size_t a, std::size_t b) {
    std::swap(entries_.at(a).path, entries_.at(b).path);
    if (observer_) observer_->entriesChanged(std::min(a, b), std::max(a, b));
}

void ClipList::removeAt(std::size_t i) {
    const bool wasSelected = entries_.at(i).selected;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    rowOfIdValid_ = false;
    if (!observer_) return;
    observer_->entriesRemoved(i, 1);
    if (wasSelected) observer_->selectionChanged();
}

void ClipList::clear() {
    const std::size_t n = entries_.size();
    if (n == 0) return;
    const bool anySelected = selectedCount() > 0;
    entries_.clear();
    rowOfId_.clear();
    rowOfIdValid_ = true;
    if (!observer_) return;
    observer_->entriesRemoved(0, n);
    if (anySelected) observer_->selectionChanged();
}

void ClipList::setSelected(std::size_t i, bool selected) {
    if (entries_.at(i).selected == selected) return;
    entries_[i].selected = selected;
    if (observer_) observer_->selectionChanged();
}

void ClipList::select(std::size_t i) {
    if (i >= entries_.size()) throw std::out_of_range("ClipList::select");
    bool changed = false;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        const bool want = k == i;
        changed = changed || entries_[k].selected != want;
        entries_[k].selected = want;
    }
    if (changed && observer_) observer_->selectionChanged();
}

std::optional<std::size_t> ClipList::firstSelected() const {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [](const ClipEntry& e) { return e.selected; });
    if (it == entries_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - entries_.begin());
}

std::size_t ClipList::selectedCount() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [](const ClipEntry& e) { return e.selected; }));
}

namespace {

// On Linux only "/" ends a folder name; ":" is an ordinary character of a name.
std::string_view extensionWithDot(std::string_view name) {
    const auto pos = name.find_last_of("./");
    if (pos == std::string_view::npos || name[pos] != '.') return {};
    return name.substr(pos);
}

std::string folderPart(std::string_view path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    return std::string(path.substr(0, slash + 1));
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

const std::vector<ClipKind>& clipKinds() {
    static const std::vector<ClipKind> kinds = {
        {"MPG,MPEG,M2V", {"mpg", "mpeg", "m2v"}},
        {"Mp3,Mp2,MP1", {"mp3", "mp2", "mp1"}},
        {"Dat", {"dat"}},
    };
    return kinds;
}

bool ism(std::string_view name) {
    const std::string_view ext = extensionWithDot(name);
    if (ext.size() < 2) return false;
    std::string lower(ext.substr(1));
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
    return std::any_of(clipKinds().begin(), clipKinds().end(), [&](const ClipKind& kind) {
        return std::find(kind.extensions.begin(), kind.extensions.end(), lower) !=
               kind.extensions.end();
    });
}

std::string getpath(std::string_view folder) {
    if (folder.empty()) return {};
    if (folder.back() == '/') folder.remove_suffix(1);
    return std::string(folder) + "/";
}

namespace {

// A folder's entries sorted as a file manager lists them, so that numbered clips join in
// the order they were recorded and not in the file system's hash order. The folder is read
// whole when it is opened and closed again, so a deep scan holds no descriptors.
class SortedListing final : public DirectoryReader::Listing {
  public:
    using FolderId = DirectoryReader::FolderId;

    SortedListing(FolderId id, std::vector<DirectoryReader::Entry> entries)
        : id_(id), entries_(std::move(entries)) {
        std::sort(entries_.begin(), entries_.end(),
                  [](const DirectoryReader::Entry& a, const DirectoryReader::Entry& b) {
                      return naturalLess(a.name, b.name);
                  });
    }

    FolderId id() const override { return id_; }

    std::optional<DirectoryReader::Entry> next() override {
        if (next_ == entries_.size()) return std::nullopt;
        return std::move(entries_[next_++]);
    }

  private:
    FolderId id_;
    std::vector<DirectoryReader::Entry> entries_;
    std::size_t next_ = 0;
};

// d_type answers without a stat for almost every entry; only links (which are looked
// through to tell a link to a folder) and file systems that do not fill it in need one.
DirectoryReader::Kind kindOf(DIR* dir, const dirent& d) {
    using Kind = DirectoryReader::Kind;
    if (d.d_type == DT_DIR) return Kind::Directory;
    if (d.d_type != DT_UNKNOWN && d.d_type != DT_LNK) return Kind::File;
    struct stat st {};
    if (d.d_type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(dir), d.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::File;
        if (S_ISDIR(st.st_mode)) return Kind::Directory;
        if (!S_ISLNK(st.st_mode)) return Kind::File;
    }
    if (::fstatat(::dirfd(dir), d.d_name, &st, 0) != 0) return Kind::File;
    return S_ISDIR(st.st_mode) ? Kind::LinkToFolder : Kind::File;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Root goes down through no other user's link, which could lead to a folder only root may read.
std::unique_ptr<DirectoryReader::Listing> PosixDirectoryReader::open(const std::string& folder) {
    PosixFile opened;
    if (openAsOwnLinksAllow(folder, O_RDONLY | O_DIRECTORY | O_NOCTTY, opened) != 0) return nullptr;
    // The listing closes a descriptor of its own.
    const int fd = ::fcntl(opened.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(::dirfd(dir.get()), &st) != 0) return nullptr;
    const FolderId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    std::vector<Entry> entries;
    while (const dirent* d = ::readdir(dir.get()))
        entries.push_back({d->d_name, kindOf(dir.get(), *d)});
    return std::make_unique<SortedListing>(id, std::move(entries));
}

ClipListCommands::ClipListCommands(ClipList& list, ClipDialogs& dialogs, DirectoryReader& reader,
                                   MessagePump& pump)
    : list_(list), dialogs_(dialogs), reader_(reader), pump_(pump) {}

void ClipListCommands::fb1Click() {
    std::vector<std::string> chosen = dialogs_.chooseClipFiles();
    if (chosen.empty()) return;
    for (std::string& path : chosen) list_.append(std::move(path));
    LastOpenFolder = folderPart(list_.path(list_.count() - 1));
    dialogs_.setOpenDialogFolder(LastOpenFolder);
    const std::string_view ext = extensionWithDot(list_.path(0));
    dialogs_.setSaveDefaultExtension(ext.empty() ? std::string() : std::string(ext.substr(1)));
}

void ClipListCommands::fb2Click() {
    const std::string folder = getpath(dialogs_.BrowseFolder());
    if (!folder.empty()) searchnews(folder);
}

void ClipListCommands::WMDROPFILES(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (ism(name)) list_.append(name);
    }
}

void ClipListCommands::fb3Click() {
    const auto selected = list_.firstSelected();
    if (list_.count() < 2 || !selected || *selected == 0) return;
    list_.swapPaths(*selected - 1, *selected);
    list_.select(*selected - 1);
}

void ClipListCommands::fb4Click() {
    const auto selected = list_.firstSelected();
    if (list_.count() < 2 || !selected || *selected + 1 >= list_.count()) return;
    list_.swapPaths(*selected, *selected + 1);
    list_.select(*selected + 1);
}

void ClipListCommands::fb5Click() {
    for (std::size_t i = list_.count(); i-- > 0;) {
        if (list_.isSelected(i)) list_.removeAt(i);
    }
}

void ClipListCommands::DeleteAll1Click() {
    list_.clear();
}

void ClipListCommands::editPath(std::size_t i, std::string text) {
    // The row may have been deleted while its editor was open.
    if (i < list_.count()) list_.setPath(i, std::move(text));
}

std::vector<std::string> ClipListCommands::addStartNames(const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            missing.push_back(name);
        } else if (S_ISDIR(st.st_mode)) {
            searchnews(getpath(name));
        } else if (ism(name)) {
            list_.append(name);
        }
        if (reader_.stopped()) break;
    }
    return missing;
}

struct ClipListCommands::Scan {
    // The folders on the way down to the one being read.
    std::vector<DirectoryReader::FolderId> inside;
    std::size_t openFolders = 0;
};

void ClipListCommands::searchnews(const std::string& folder) {
    Scan scan;
    scanFolder(folder, scan);
}

// Links to folders are not followed, so the scan stays inside the tree the user chose.
// A folder can still be met again on its own way down (a bind mount of one of its
// parents): it is skipped then, or the scan would go round the same folders until the
// path grew too long; a folder met twice on separate branches is no loop and is scanned
// each time.
void ClipListCommands::scanFolder(const std::string& folder, Scan& scan) {
    std::unique_ptr<DirectoryReader::Listing> listing = reader_.open(folder);
    if (!listing) return;
    const DirectoryReader::FolderId id = listing->id();
    if (std::find(scan.inside.begin(), scan.inside.end(), id) != scan.inside.end()) return;
    scan.inside.push_back(id);
    ++scan.openFolders;
    std::deque<DirectoryReader::Entry> held;  // the rest of the listing once it is closed
    const auto next = [&]() -> std::optional<DirectoryReader::Entry> {
        if (listing) return listing->next();
        if (held.empty() || reader_.stopped()) return std::nullopt;
        DirectoryReader::Entry entry = std::move(held.front());
        held.pop_front();
        return entry;
    };
    while (std::optional<DirectoryReader::Entry> entry = next()) {
        pump_.processMessages();
        if (entry->kind == DirectoryReader::Kind::Directory) {
            if (entry->name == "." || entry->name == "..") continue;
            // A deep tree must not run out of descriptors, which would drop its clips.
            if (listing && scan.openFolders >= kMaxOpenFolders) {
                while (std::optional<DirectoryReader::Entry> rest = listing->next())
                    held.push_back(std::move(*rest));
                listing.reset();
                --scan.openFolders;
            }
            scanFolder(folder + entry->name + "/", scan);
        } else if (entry->kind == DirectoryReader::Kind::File && ism(entry->name)) {
            list_.append(folder + entry->name);
        }
    }
    if (listing) --scan.openFolders;
    scan.inside.pop_back();
}

}  // namespace tessaroy::joiner
