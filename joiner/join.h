#pragma once

#include <cstddef>
#include <string>

#include "joiner/cliplist.h"
#include "platform/messagebox.h"
#include "platform/progressrange.h"
#include "platform/pump.h"

namespace tessaroy {

inline constexpr std::size_t kJoinBlockSize = 4097;

// The program's title, which captions the join's error boxes.
inline constexpr const char* kJoinTitle = "Tessaroy";
inline constexpr const char* kNoFilenameText = "OOOoooh! Should be have a Filename.";
inline constexpr const char* kNoFilenameTitle = "Filename Error";
// Shown (titled kJoinTitle, error icon) instead of creating an output that would empty
// one of the clips before it is read.
inline constexpr const char* kOutputIsClipText =
    "The output file is one of the clips to join. Choose another output name.";

// Where the join reads the output name from (the main window's output-name box).
class OutputNameSource {
  public:
    virtual ~OutputNameSource() = default;
    virtual std::string outputName() const = 0;
};

struct JoinOutcome {
    enum class Kind {
        TooFewClips,     // fewer than two entries: nothing happened
        NoOutputName,    // the "Filename Error" box was shown
        AlreadyRunning,  // a join was running already: nothing happened
        OutputIsClip,    // refused: the output is one of the clips (before anything changed,
                         // or at the clip's turn if that clip came to be the output since)
        Joined,
        Failed,     // a file operation failed; `code` and `message` tell which
        Abandoned,  // abandon() was called while the join ran
    };
    Kind kind = Kind::TooFewClips;
    int code = 0;
    std::string message;  // the text shown in the box, full stop included
};

// The join: appends the listed clips byte for byte into the output file, moving the
// overall bar (FpBar1, clips done) and the per-file bar (Fpbar2, bytes of the current
// clip done), and marking each copied entry. It works on the entries as they were when
// it started, so commands run by the pump in the middle of it cannot pull an entry away
// from under it; marks go to entries that still exist.
class JoinEngine {
  public:
    struct Ports {
        ClipList& list;
        const OutputNameSource& output;
        ProgressBar& FpBar1;  // overall: clips finished
        ProgressBar& Fpbar2;  // per file: bytes of the current clip copied
        MessageBox& box;
        MessagePump& pump;
    };
    explicit JoinEngine(Ports ports);

    JoinOutcome fb7Click();  // "Join Now"
    bool running() const { return running_; }
    // The window is going away: the running join stops when the pump returns, keeps
    // what it has written, closes its files and shows nothing.
    void abandon() { abandoned_ = true; }

  private:
    Ports ports_;
    bool running_ = false;
    bool abandoned_ = false;
};

}  // namespace tessaroy
