// The program's one JACK client, "Quorvelle", shared by the audio driver
// and the MIDI ports. It is opened without ever starting a server (the
// server JACK_DEFAULT_SERVER names, else the default one) and stays active
// while anyone holds it; its users are called from JACK's threads.
#pragma once
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace quor {

class IJackClientUser {
 public:
  virtual ~IJackClientUser() = default;
  // Once per period on JACK's real-time thread.
  virtual void JackProcess(jack_nframes_t frames) = 0;
  // From JACK's notification thread.
  virtual void JackBufferSizeChanged(jack_nframes_t frames) {}
  virtual void JackSampleRateChanged(jack_nframes_t rate) {}
  // The server went away; the client is of no further use.
  virtual void JackShutdown() {}
};

// When a user is called within a cycle: MIDI inputs are read before the
// audio driver's buffer and MIDI outputs written after it, so input stamped
// at the end of the buffer and output the graph just queued both belong to
// the same cycle.
enum class TJackUserOrder : int { First = 0, Normal = 1, Last = 2 };

class TJackClient {
 public:
  static constexpr const char* kClientName = "Quorvelle";
  static constexpr int kMaxUsers = 32;  // per order
  static constexpr int kOrders = 3;

  // Whether a server answers (never starts one).
  static bool ServerAnswers();
  // The shared, active client; null when no server answers. A client whose
  // server went away is replaced by a new one.
  static std::shared_ptr<TJackClient> Acquire();

  ~TJackClient();
  TJackClient(const TJackClient&) = delete;
  TJackClient& operator=(const TJackClient&) = delete;

  jack_client_t* Handle() const { return client_; }
  bool IsShutDown() const { return shutDown_.load(std::memory_order_acquire); }
  jack_nframes_t SampleRate() const;
  jack_nframes_t BufferSize() const;
  // The xruns the server reported to this client since it was opened.
  uint32_t XrunCount() const { return xruns_.load(std::memory_order_acquire); }
  // The JACK library's version as 0x00MMmmuu (major, minor, micro).
  static int32_t LibraryVersion();

  // Users are called until RemoveUser returns; false when all slots are taken.
  bool AddUser(IJackClientUser* user, TJackUserOrder order = TJackUserOrder::Normal);
  void RemoveUser(IJackClientUser* user);

 private:
  TJackClient() = default;
  static int OnProcess(jack_nframes_t frames, void* arg);
  static int OnBufferSize(jack_nframes_t frames, void* arg);
  static int OnSampleRate(jack_nframes_t rate, void* arg);
  static void OnShutdown(jack_status_t code, const char* reason, void* arg);
  static int OnXrun(void* arg);

  jack_client_t* client_ = nullptr;
  std::atomic<IJackClientUser*> users_[kOrders][kMaxUsers] = {};
  std::atomic<int32_t> inCycle_{0};
  std::atomic<uint32_t> cycles_{0};
  std::atomic<uint32_t> xruns_{0};
  std::atomic<bool> shutDown_{false};
};

}  // namespace quor
