/*
 * CRecordingSink implements IDispatch as a host's event sink. QueryInterface answers IUnknown,
 * IDispatch and the control's event interface. Invoke decodes each call by DISPID into a CEvent,
 * records it under a mutex together with the calling thread, then calls onEvent. The reference
 * count starts at zero. CSinkRef takes the first reference, and the sink deletes itself on its
 * last Release. Advise connects a sink to the control's event connection point.
 */
#pragma once
// A host's sink for the control's events, for tests.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/module/video_control.h"

namespace eventtest {

// A host's sink: records each event with the thread it came on.
class CRecordingSink final : public IDispatch {
 public:
  struct CEvent {
    DISPID id;
    std::string text;
    LONG width = 0, height = 0;
    std::thread::id thread;
  };

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__ITavrelVideoControlEvents) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    CEvent e{id, {}, 0, 0, std::this_thread::get_id()};
    // Events must arrive as method calls with positional arguments only. Anything else is recorded
    // as a bad call rather than rejected, so a test can see it.
    if (flags != DISPATCH_METHOD || !params || params->cNamedArgs != 0) {
      e.text = "<bad call>";
    } else if ((id == DISPID_STATUSCHANGED || id == DISPID_RECORDINGSTOPPED) && params->cArgs == 1 &&
               params->rgvarg[0].vt == VT_BSTR) {
      e.text = Utf8FromBstr(params->rgvarg[0].bstrVal);
    } else if (id == DISPID_PICTURESIZECHANGED && params->cArgs == 2 && params->rgvarg[0].vt == VT_I4 &&
               params->rgvarg[1].vt == VT_I4) {
      // The sink expects a size event's two arguments in reverse order, so width is read from
      // index 1 and height from index 0.
      e.width = params->rgvarg[1].lVal;  // last argument first
      e.height = params->rgvarg[0].lVal;
    } else {
      e.text = "<bad arguments>";
    }
    // The lock is held while onEvent runs. Because std::mutex is not recursive, onEvent must not
    // call Events.
    std::lock_guard lk(lock_);
    events_.push_back(e);
    if (onEvent) onEvent(e);
    return S_OK;
  }

  std::vector<CEvent> Events() const {
    std::lock_guard lk(lock_);
    return events_;
  }
  std::function<void(const CEvent&)> onEvent;  // set before advising

 private:
  // The private destructor forces deletion to go through Release.
  ~CRecordingSink() = default;

  // The count starts at zero, so the first AddRef brings it to one.
  std::atomic<ULONG> refs_{0};
  mutable std::mutex lock_;
  std::vector<CEvent> events_;
};

// The test's reference to a new sink; the control keeps its own while advised.
struct CSinkRef {
  // The test's own reference is taken here and dropped when the CSinkRef goes out of scope.
  CSinkRef() : sink(new CRecordingSink) { sink->AddRef(); }
  ~CSinkRef() { sink->Release(); }
  CRecordingSink* operator->() const { return sink; }
  CRecordingSink* sink;
};

inline std::string Describe(const CRecordingSink::CEvent& e) {
  switch (e.id) {
    case DISPID_STATUSCHANGED: return "status " + e.text;
    case DISPID_PICTURESIZECHANGED: return "size " + std::to_string(e.width) + "x" + std::to_string(e.height);
    case DISPID_RECORDINGSTOPPED: return "recording stopped " + e.text;
    default: return "unknown " + std::to_string(e.id);
  }
}

// Advises the sink on the control's event connection point; the cookie.
inline DWORD Advise(VideoControl* c, IUnknown* sink) {
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(c->FindConnectionPoint(DIID__ITavrelVideoControlEvents, &point), S_OK);
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  // Only the connection point reference is dropped; the control keeps its own reference to the
  // sink.
  point->Release();
  return cookie;
}

}  // namespace eventtest
