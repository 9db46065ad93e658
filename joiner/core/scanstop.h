#pragma once

#include <memory>
#include <string>

#include "joiner/core/cliplist.h"

namespace tessaroy::joiner {

// The folder reader of the main window's scans. Once stopped, every folder reads as empty
// and every open listing as finished, so a running scan unwinds at its next entry.
class StoppableDirectoryReader final : public DirectoryReader {
  public:
    explicit StoppableDirectoryReader(DirectoryReader& inner) : inner_(inner) {}

    void stop() { *stopped_ = true; }
    bool stopped() const override { return *stopped_; }

    std::unique_ptr<Listing> open(const std::string& folder) override {
        if (*stopped_) return nullptr;
        auto listing = inner_.open(folder);
        if (!listing) return nullptr;
        return std::make_unique<StoppableListing>(std::move(listing), stopped_);
    }

  private:
    class StoppableListing final : public Listing {
      public:
        StoppableListing(std::unique_ptr<Listing> inner, std::shared_ptr<const bool> stopped)
            : inner_(std::move(inner)), stopped_(std::move(stopped)) {}
        FolderId id() const override { return inner_->id(); }
        std::optional<Entry> next() override {
            if (*stopped_) return std::nullopt;
            return inner_->next();
        }

      private:
        std::unique_ptr<Listing> inner_;
        std::shared_ptr<const bool> stopped_;
    };

    DirectoryReader& inner_;
    std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);
};

}  // namespace tessaroy::joiner
