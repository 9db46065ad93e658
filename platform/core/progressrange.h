#pragma once

#include <algorithm>
#include <cstdint>

namespace tessaroy {

// The range of a progress bar. The position always stays within [minimum, maximum]:
// a position outside is taken as the nearer end, and moving an end past the
// position drags the position with it.
class ProgressRange {
  public:
    std::int64_t minimum() const { return min_; }
    std::int64_t maximum() const { return max_; }
    std::int64_t position() const { return pos_; }

    void setMinimum(std::int64_t v) {
        min_ = v;
        max_ = std::max(max_, min_);
        setPosition(pos_);
    }
    void setMaximum(std::int64_t v) {
        max_ = v;
        min_ = std::min(min_, max_);
        setPosition(pos_);
    }
    void setPosition(std::int64_t v) { pos_ = std::clamp(v, min_, max_); }

  private:
    std::int64_t min_ = 0;
    std::int64_t max_ = 100;
    std::int64_t pos_ = 0;
};

// What long work sees of a progress bar. Values are 64-bit so that byte counts of
// clips of any size fit.
class ProgressBar {
  public:
    virtual ~ProgressBar() = default;
    virtual void setMinimum(std::int64_t v) = 0;
    virtual void setMaximum(std::int64_t v) = 0;
    virtual void setPosition(std::int64_t v) = 0;
    virtual std::int64_t position() const = 0;
};

// A bar that is only its range: for work with no window and for tests.
class RangeOnlyProgressBar : public ProgressBar {
  public:
    void setMinimum(std::int64_t v) override { range_.setMinimum(v); }
    void setMaximum(std::int64_t v) override { range_.setMaximum(v); }
    void setPosition(std::int64_t v) override { range_.setPosition(v); }
    std::int64_t position() const override { return range_.position(); }
    const ProgressRange& range() const { return range_; }

  private:
    ProgressRange range_;
};

}  // namespace tessaroy
