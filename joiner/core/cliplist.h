#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/pump.h"

namespace tessaroy::joiner {

// Row picture index: 0 waiting (blue chevron), 1 joined (green check mark).
inline constexpr int kMarkWaiting = 0;
inline constexpr int kMarkJoined = 1;

struct ClipEntry {
    std::uint64_t id = 0;  // stays with the row for its whole life; never reused
    std::string path;      // bytes as the file system gave them
    int mark = kMarkWaiting;
    bool selected = false;
};

// Told of every change so that a view can follow the model.
class ClipListObserver {
  public:
    virtual ~ClipListObserver() = default;
    virtual void entriesInserted(std::size_t first, std::size_t count) = 0;
    virtual void entriesRemoved(std::size_t first, std::size_t count) = 0;
    // The path or mark of rows first..last (inclusive) changed.
    virtual void entriesChanged(std::size_t first, std::size_t last) = 0;
    virtual void selectionChanged() = 0;
};

// The ordered list of clips that a join appends one after another. It lives only in
// memory, allows duplicates, and keeps at most one selected row through select().
class ClipList {
  public:
    std::size_t count() const { return entries_.size(); }
    const ClipEntry& entry(std::size_t i) const { return entries_.at(i); }
    const std::string& path(std::size_t i) const { return entries_.at(i).path; }
    int mark(std::size_t i) const { return entries_.at(i).mark; }

    // Appends with mark 0 and returns the new entry's id.
    std::uint64_t append(std::string path);
    void setPath(std::size_t i, std::string path);
    void setMark(std::size_t i, int mark);
    // Sets the mark of the entry with this id; false when that entry is gone. Constant
    // time: the rows are found through an index by id.
    bool setMarkOf(std::uint64_t id, int mark);
    // The row of the entry with this id, if it is still there.
    std::optional<std::size_t> indexOf(std::uint64_t id) const;
    void swapPaths(std::size_t a, std::size_t b);
    void removeAt(std::size_t i);
    void clear();

    bool isSelected(std::size_t i) const { return entries_.at(i).selected; }
    void setSelected(std::size_t i, bool selected);
    // Makes row i the only selected row.
    void select(std::size_t i);
    std::optional<std::size_t> firstSelected() const;
    std::size_t selectedCount() const;

    void setObserver(ClipListObserver* observer) { observer_ = observer; }

  private:
    std::vector<ClipEntry> entries_;
    std::uint64_t nextId_ = 1;
    ClipListObserver* observer_ = nullptr;
    // Row of each id. Appends keep it; a removal moves the rows after it, so the index is
    // built again when next asked (once, not per mark).
    mutable std::unordered_map<std::uint64_t, std::size_t> rowOfId_;
    mutable bool rowOfIdValid_ = true;
};

// The kinds of clip as the open dialog offers them, each with its extensions in lower case.
// ism accepts exactly these extensions, in any letter case: adding one is one line.
struct ClipKind {
    std::string_view title;
    std::vector<std::string_view> extensions;
};
const std::vector<ClipKind>& clipKinds();

// True when the name's extension makes it a clip (MPG, MPEG, M2V, MP1, MP2, MP3, DAT,
// any letter case). Only the name is looked at, never the file.
bool ism(std::string_view name);

// The folder with exactly one trailing "/", or empty text for empty input.
std::string getpath(std::string_view folder);

// Reads folders for the scan, so tests can give a known order.
class DirectoryReader {
  public:
    // A link to a folder is neither scanned nor added (as find, cp -r and rsync do not
    // follow one); a link to a file counts as a file.
    enum class Kind { File, Directory, VolumeLabel, LinkToFolder };
    struct Entry {
        std::string name;
        Kind kind = Kind::File;
    };
    // Identifies a folder however it was reached (device and inode on Linux), so that
    // the scan can see a way leading back into a folder it is already inside.
    struct FolderId {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FolderId&) const = default;
    };
    class Listing {
      public:
        virtual ~Listing() = default;
        virtual FolderId id() const = 0;
        // The next entry, "." and ".." included, in the platform's order.
        virtual std::optional<Entry> next() = 0;
    };
    virtual ~DirectoryReader() = default;
    // Nothing when the folder is gone or cannot be read.
    virtual std::unique_ptr<Listing> open(const std::string& folder) = 0;
    // True once the scan is to end: entries it still holds are then dropped.
    virtual bool stopped() const { return false; }
};

// Reads the real file system with opendir/readdir and lists each folder as a file manager
// does (naturalLess: by name, letter case aside, numbers by value); a symbolic link to a
// folder is LinkToFolder, and one to anything else (or to nothing) a File.
class PosixDirectoryReader final : public DirectoryReader {
  public:
    std::unique_ptr<Listing> open(const std::string& folder) override;
};

// What "Add Movie" and "Add Folder" need of the main window's dialogs.
class ClipDialogs {
  public:
    virtual ~ClipDialogs() = default;
    // The open dialog: the chosen full paths in the dialog's order; empty on cancel.
    virtual std::vector<std::string> chooseClipFiles() = 0;
    virtual void setOpenDialogFolder(const std::string& folder) = 0;
    virtual void setSaveDefaultExtension(const std::string& extension) = 0;
    // The folder browser titled "Select  File Folder"; empty on cancel.
    virtual std::string BrowseFolder() = 0;
};

// Dialogs that are never shown, for work without a window: a folder given by name is
// scanned like "Add Folder" without asking for one.
class NoClipDialogs final : public ClipDialogs {
  public:
    std::vector<std::string> chooseClipFiles() override { return {}; }
    void setOpenDialogFolder(const std::string&) override {}
    void setSaveDefaultExtension(const std::string&) override {}
    std::string BrowseFolder() override { return {}; }
};

// The clip list's commands, named after the main window's handlers that run them.
class ClipListCommands {
  public:
    ClipListCommands(ClipList& list, ClipDialogs& dialogs, DirectoryReader& reader,
                     MessagePump& pump);

    void fb1Click();                                          // Add Movie
    void fb2Click();                                          // Add Folder
    void WMDROPFILES(const std::vector<std::string>& names);  // files dropped on the window
    void fb3Click();                                          // Move up
    void fb4Click();                                          // Move down
    void fb5Click();                                          // Delete
    void DeleteAll1Click();                                   // Delete all
    void editPath(std::size_t i, std::string text);           // in-place edit of a row

    // Scans the tree below `folder` (ending in "/") depth first and appends its clips.
    void searchnews(const std::string& folder);

    // The names the program was started with: a folder is scanned as "Add Folder" scans
    // it, any other name joins as a dropped one does. Returns the names that name nothing,
    // which join nothing.
    std::vector<std::string> addStartNames(const std::vector<std::string>& names);

    // Folder of the clips last added through the open dialog; set at start from the
    // settings and written back at close.
    std::string LastOpenFolder;

    // At most this many folders are open at once however deep the tree: a deeper folder
    // first reads the rest of its parent's listing into memory and closes it.
    static constexpr std::size_t kMaxOpenFolders = 16;

  private:
    struct Scan;
    void scanFolder(const std::string& folder, Scan& scan);

    ClipList& list_;
    ClipDialogs& dialogs_;
    DirectoryReader& reader_;
    MessagePump& pump_;
};

}  // namespace tessaroy::joiner
