#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/com_interfaces.h"

// One outgoing interface of an object: sinks of that interface advise and
// unadvise by cookie. Lives inside its object and shares its reference count.
class CConnectionPoint final : public IConnectionPoint {
 public:
  CConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
  ~CConnectionPoint();
  CConnectionPoint(const CConnectionPoint&) = delete;
  CConnectionPoint& operator=(const CConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return container_->AddRef(); }
  ULONG Release() override { return container_->Release(); }
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

  // The advised sinks (as the interface of this point), each with a
  // reference the caller releases.
  std::vector<IUnknown*> Sinks() const;
  const IID& Iid() const { return iid_; }

 private:
  IConnectionPointContainer* const container_;
  const IID iid_;
  mutable std::mutex lock_;
  std::map<DWORD, IUnknown*> sinks_;
  DWORD nextCookie_ = 1;
};
