/*
 * Keeps a map from cookie to sink pointer for one outgoing interface. Advise adds entries and
 * Unadvise removes them under lock_, and Sinks hands out referenced copies so that events can be
 * fired without holding the lock.
 */
#include "platform/com/connection_point.h"

CConnectionPoint::~CConnectionPoint() {
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = container_;
  container_->AddRef();
  return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  void* typed = nullptr;
  // The queried pointer carries the reference the map holds until Unadvise or destruction; a sink
  // that lacks iid_ is refused.
  if (FAILED(sink->QueryInterface(iid_, &typed)) || !typed) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard lk(lock_);
  *cookie = nextCookie_++;
  sinks_[*cookie] = static_cast<IUnknown*>(typed);
  return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard lk(lock_);
    const auto it = sinks_.find(cookie);
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    sink = it->second;
    sinks_.erase(it);
  }
  // The release happens after the lock is dropped, so the sink's own code runs without lock_ held.
  sink->Release();
  return S_OK;
}

std::vector<IUnknown*> CConnectionPoint::Sinks() const {
  std::lock_guard lk(lock_);
  std::vector<IUnknown*> out;
  for (const auto& [cookie, sink] : sinks_) {
    sink->AddRef();
    out.push_back(sink);
  }
  return out;
}
