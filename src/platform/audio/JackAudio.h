// "JACK": audio through the shared JACK client. Ports in_1..in_N and
// out_1..out_N (N the server's physical ports of that direction, at least
// 2) are connected to the physical ports in order; the rate and the period
// are the server's. Start and Stop only switch the callback: the client
// stays active and writes silence while stopped.
#pragma once
#include <memory>
#include <vector>

#include "platform/audio/AudioDriverBase.h"
#include "platform/audio/JackClient.h"

namespace quor {

class TJackAudioDriver : public TAudioDriverBase, private IJackClientUser {
 public:
  TJackAudioDriver();
  ~TJackAudioDriver() override;

  int32_t Init(void* sysHandle) override;
  void GetDriverName(std::string& name) override { name = "JACK"; }
  int32_t GetDriverVersion() override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t GetLatencies(int32_t& input, int32_t& output) override;
  int32_t GetBufferSize(int32_t& minSize, int32_t& maxSize, int32_t& preferred,
                        int32_t& granularity) override;
  int32_t CanSampleRate(double rate) override;
  int32_t GetSampleRate(double& rate) override;
  int32_t SetSampleRate(double rate) override;

  // Our ports' full names (client:port), for connecting to them.
  std::string PortName(bool isInput, int32_t channel) const;

 protected:
  std::string ChannelName(bool isInput, int32_t channel) const override;
  bool AcceptsFrames(int32_t frames) override;

 private:
  void JackProcess(jack_nframes_t frames) override;
  void JackBufferSizeChanged(jack_nframes_t frames) override;
  void JackSampleRateChanged(jack_nframes_t rate) override;
  void JackShutdown() override;
  void Release();

  std::shared_ptr<TJackClient> client_;
  std::vector<jack_port_t*> inPorts_;
  std::vector<jack_port_t*> outPorts_;
  double rate_ = 0.0;
  int half_ = 0;
  bool registered_ = false;
};

}  // namespace quor
