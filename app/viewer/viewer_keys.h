#pragma once
#include <atomic>
#include <functional>

#include "control/module/tavrel_ipcam.h"

// The viewer's site in one control: the keys the control leaves to its host
// go to a handler of the viewer, on the window's thread. Reference counted;
// made with one reference for its maker.
class CViewerKeys final : public ITavrelControlSite {
 public:
  explicit CViewerKeys(std::function<void(char32_t)> handler) : handler_(std::move(handler)) {}
  CViewerKeys(const CViewerKeys&) = delete;
  CViewerKeys& operator=(const CViewerKeys&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT OnKey(LONG character) override;

 private:
  ~CViewerKeys() = default;
  std::function<void(char32_t)> handler_;
  std::atomic<ULONG> refs_{1};
};

// "snapshot-20261214-103000.png" (local time) in the current folder, or
// "snapshot-20261214-103000-2.png" and on when that name is taken.
std::string TimestampedFileName(const std::string& prefix, const std::string& extension);
