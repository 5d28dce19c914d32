#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "record/recorded_unit.h"
#include "record/recording_file.h"

// Writes one recording on a thread of its own: takes units in arrival
// order, waits for the first key frame, maps every connection's clock onto
// the recording's (a reconnect keeps its gap, timestamps only increase) and
// starts "name-2.ext" (then -3 ...) when the codec or picture size changes.
//
// Push runs on the recorder's reading thread and never waits for the disk:
// a writer that falls behind (oldest unit queued longer than kMaxBacklogUs,
// or more than kMaxBacklogBytes queued) is refused there. A failing write
// ends the thread and reports once through the failure callback, on the
// writer's thread. Finish and the destructor join the thread (a write that
// hangs in the kernel holds them up).
class CRecordingWriter {
 public:
  static constexpr int64_t kMaxBacklogUs = 5000000;
  static constexpr size_t kMaxBacklogBytes = 64u << 20;

  using CFailureCallback = std::function<void(const std::string& reason)>;

  CRecordingWriter() = default;
  ~CRecordingWriter();
  CRecordingWriter(const CRecordingWriter&) = delete;
  CRecordingWriter& operator=(const CRecordingWriter&) = delete;

  // Creates the file at once, so that a path that cannot be written fails
  // here. Caller's thread.
  bool Open(const std::string& path, std::string* error);
  // Starts the writer's thread; onFailure may be empty.
  void Start(CFailureCallback onFailure);
  enum class EPush { Queued, Behind, Closed };
  // Behind: the writer has fallen behind (the unit is dropped; end the
  // recording). Closed: it failed or is ending, and says so itself.
  EPush Push(CRecordedUnitPtr unit);
  // Writes what is queued, ends the file and joins. Safe more than once.
  void Finish();
  // Drops what is queued and ends the file after the write in progress,
  // without waiting for it (Cancel) or joining the thread (Abandon).
  void Cancel();
  void Abandon();

 private:
  struct CQueued {
    CRecordedUnitPtr unit;
    int64_t queuedUs;
  };
  struct CTrackClock {
    bool started = false;
    int64_t sourceBase = 0;
    int64_t outBase = 0;
    int64_t lastOut = -1;
    int64_t lastEnd = 0;  // where the last unit ended
  };

  void Run();
  bool Process(const CRecordedUnitPtr& unit, std::string* error);
  bool ReadyForHeader() const;
  bool StartFromWaiting(bool force, std::string* error);
  bool StartNextFile(const CRecordedUnit& key, std::string* error);
  bool WriteChecked(const CRecordedUnit& unit, std::string* error);  // a new file first when the picture changed
  bool WriteUnit(const CRecordedUnit& unit, std::string* error);
  void FinishFile();
  void ResetClocks(const CRecordedUnit& first);

  // Writer's thread only (and Open before Start).
  CRecordingFile file_;
  std::string basePath_;
  int fileNumber_ = 1;
  std::deque<CRecordedUnitPtr> waiting_;  // before the header
  std::shared_ptr<const CTrackShape> video_, audio_;
  bool audioShapeLogged_ = false;
  int64_t startSource_ = 0, startArrival_ = 0;
  CTrackClock videoClock_, audioClock_;

  std::thread thread_;
  CFailureCallback onFailure_;

  // Guarded by lock_.
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<CQueued> queue_;
  size_t queuedBytes_ = 0;
  bool finishing_ = false;
  bool abandoned_ = false;
  bool failed_ = false;
};
