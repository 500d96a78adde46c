/*
 * Shares one JACK client among all its users in the process and passes the server's callbacks on
 * to them. Acquire hands out the living client or opens and activates a new one, and the last
 * owner to let go closes it. Users sit in atomic slots, so the real-time process callback can walk
 * them without taking a lock. RemoveUser pairs with the cycle counters of OnProcess to know when a
 * user is no longer being called.
 */
#include "platform/audio/JackClient.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace quor {

namespace {

std::mutex gClientLock;
// Weak, so this reference does not keep the client open. Guarded by gClientLock.
std::weak_ptr<TJackClient> gClient;

jack_client_t* OpenQuietly(const char* name) {
  jack_status_t status;
  // JackNoStartServer makes a missing server a plain failure instead of launching one.
  return jack_client_open(name, JackNoStartServer, &status);
}

// libjack reports a missing server on stderr; the probe is routine.
void SilentError(const char*) {}

}  // namespace

bool TJackClient::ServerAnswers() {
  jack_set_error_function(SilentError);
  jack_set_info_function(SilentError);
  // A name of this process alone: libjack binds a client's socket under its
  // name for any server, so two programs probing at once (each with its own
  // server) would take each other's and one would find no server.
  const std::string name = "Quorvelle probe " + std::to_string(getpid());
  jack_client_t* c = OpenQuietly(name.c_str());
  if (!c) return false;
  jack_client_close(c);
  return true;
}

std::shared_ptr<TJackClient> TJackClient::Acquire() {
  std::lock_guard<std::mutex> g(gClientLock);
  // A client whose server has gone is not handed out again; a new one is opened while earlier
  // owners may still hold the old.
  if (auto c = gClient.lock(); c && !c->IsShutDown()) return c;
  jack_set_error_function(SilentError);
  jack_set_info_function(SilentError);
  jack_client_t* h = OpenQuietly(kClientName);
  if (!h) return nullptr;
  std::shared_ptr<TJackClient> c(new TJackClient);
  // Set at once, so the destructor can close the handle on the failure path below.
  c->client_ = h;
  // JACK wants its callbacks set before activation. They hold a bare pointer, which stays good
  // because the destructor closes the client before the object goes.
  jack_set_process_callback(h, &OnProcess, c.get());
  jack_set_buffer_size_callback(h, &OnBufferSize, c.get());
  jack_set_sample_rate_callback(h, &OnSampleRate, c.get());
  jack_on_info_shutdown(h, &OnShutdown, c.get());
  jack_set_xrun_callback(h, &OnXrun, c.get());
  if (jack_activate(h) != 0) return nullptr;  // the destructor closes it
  // Remembered only once active, so Acquire never shares a half-made client.
  gClient = c;
  return c;
}

TJackClient::~TJackClient() {
  if (client_) {
    if (!IsShutDown()) jack_deactivate(client_);
    jack_client_close(client_);
  }
}

jack_nframes_t TJackClient::SampleRate() const { return jack_get_sample_rate(client_); }
jack_nframes_t TJackClient::BufferSize() const { return jack_get_buffer_size(client_); }

int32_t TJackClient::LibraryVersion() {
  int major = 0, minor = 0, micro = 0, proto = 0;
  jack_get_version(&major, &minor, &micro, &proto);
  // When the numbers all come back as 0, they are read from the version string instead.
  if (major == 0 && minor == 0 && micro == 0)
    std::sscanf(jack_get_version_string(), "%d.%d.%d", &major, &minor, &micro);
  // One byte for each part: 1, 2 and 3 give 0x010203.
  return (major & 0xFF) << 16 | (minor & 0xFF) << 8 | (micro & 0xFF);
}

bool TJackClient::AddUser(IJackClientUser* user, TJackUserOrder order) {
  for (auto& slot : users_[static_cast<int>(order)]) {
    IJackClientUser* empty = nullptr;
    // Claims a slot only if it is still empty, so two threads adding at once cannot take the same
    // one. False means that all slots of this order are taken.
    if (slot.compare_exchange_strong(empty, user)) return true;
  }
  return false;
}

// Not for use inside a process cycle, which could not end while this waits for it.
void TJackClient::RemoveUser(IJackClientUser* user) {
  for (auto& rank : users_)
    for (auto& slot : rank) {
      IJackClientUser* expected = user;
      slot.compare_exchange_strong(expected, nullptr);
    }
  // A cycle that began before the removal may still call the user: wait
  // until it ends. Cycles that begin later no longer see it.
  const uint32_t seen = cycles_.load(std::memory_order_seq_cst);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Either sign is enough: no cycle is running, or the count has moved on, say from 41 to 42, so
  // the cycle in question is over. A server that shuts down or hangs cannot hold the caller longer
  // than the deadline.
  while (inCycle_.load(std::memory_order_seq_cst) != 0 &&
         cycles_.load(std::memory_order_seq_cst) == seen && !IsShutDown() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int TJackClient::OnProcess(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<TJackClient*>(arg);
  // Raised before the slots are read, so RemoveUser either sees this cycle or this cycle sees the
  // cleared slot.
  self->inCycle_.fetch_add(1, std::memory_order_seq_cst);
  // Ranks run in index order, so users of a lower order value are called first in each cycle.
  for (auto& rank : self->users_)
    for (auto& slot : rank)
      if (IJackClientUser* u = slot.load(std::memory_order_seq_cst)) u->JackProcess(frames);
  self->cycles_.fetch_add(1, std::memory_order_seq_cst);
  self->inCycle_.fetch_sub(1, std::memory_order_seq_cst);
  // Any other value would make JACK drop the client from processing.
  return 0;
}

int TJackClient::OnBufferSize(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<TJackClient*>(arg);
  for (auto& rank : self->users_)
    for (auto& slot : rank)
      if (IJackClientUser* u = slot.load(std::memory_order_acquire)) u->JackBufferSizeChanged(frames);
  return 0;
}

int TJackClient::OnSampleRate(jack_nframes_t rate, void* arg) {
  auto* self = static_cast<TJackClient*>(arg);
  for (auto& rank : self->users_)
    for (auto& slot : rank)
      if (IJackClientUser* u = slot.load(std::memory_order_acquire)) u->JackSampleRateChanged(rate);
  return 0;
}

void TJackClient::OnShutdown(jack_status_t, const char*, void* arg) {
  auto* self = static_cast<TJackClient*>(arg);
  // Set before the users are told, so they find IsShutDown true inside JackShutdown, and a
  // RemoveUser that is waiting gives up.
  self->shutDown_.store(true, std::memory_order_release);
  for (auto& rank : self->users_)
    for (auto& slot : rank)
      if (IJackClientUser* u = slot.load(std::memory_order_acquire)) u->JackShutdown();
}

int TJackClient::OnXrun(void* arg) {
  static_cast<TJackClient*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

}  // namespace quor
