/*
 * Stands in for a fingerprint reader by passing a finger's name through every stage as plain
 * bytes. Scan("A") delivers the sample "GA"; CreateFeatureSet swaps the quality letter for a
 * purpose byte; an enrollment fed four such sets yields the template "A", which Verify compares
 * with the bytes after the purpose byte. Captures enter themselves in the device's list of running
 * captures when started and leave it when stopped or destroyed, so the device must outlive them.
 * Events reach only the last capture in that list.
 */
#pragma once

// A scripted fingerprint device for the tests: the test says which finger touches the reader and whether the
// sample is good, and the capture started last receives the events at once, on the calling thread. A sample,
// a feature set and a template carry the finger's identity; Verify matches identities. Only the fake's own
// serialised templates deserialise.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fingerprint/fingerprint_device.h"

namespace norvex {
namespace test {

class TFakeFingerprintDevice : public IFingerprintDevice {
 public:
  static constexpr char kSerial[] = "FAKE-0001";

  // Without a reader StartCapture raises, as the program's default backend does.
  bool ReaderPresent = true;

  // A finger on the reader: touch, the sample's quality, the complete sample. Nothing when no capture runs.
  void Scan(const std::string& finger, bool good = true) {
    // Each step looks up the active capture again, so a handler that stops or starts a capture
    // changes who receives the remaining events.
    Touch();
    Quality(good ? 0 : 1);
    TFingerprintSample sample;
    // The first byte records the quality, G for good and P for poor; CreateFeatureSet later
    // accepts only G.
    sample.Data.push_back(good ? 'G' : 'P');
    sample.Data.insert(sample.Data.end(), finger.begin(), finger.end());
    if (IFingerprintCapture* c = Active(); c && c->Events.OnComplete) c->Events.OnComplete(kSerial, sample);
  }
  void Quality(int feedback) {
    if (IFingerprintCapture* c = Active(); c && c->Events.OnSampleQuality)
      c->Events.OnSampleQuality(kSerial, feedback);
  }
  void Touch() {
    if (IFingerprintCapture* c = Active(); c && c->Events.OnFingerTouch) c->Events.OnFingerTouch(kSerial);
  }
  void Gone() {
    if (IFingerprintCapture* c = Active(); c && c->Events.OnFingerGone) c->Events.OnFingerGone(kSerial);
  }
  void Connect() {
    if (IFingerprintCapture* c = Active(); c && c->Events.OnReaderConnect) c->Events.OnReaderConnect(kSerial);
  }
  void Disconnect() {
    if (IFingerprintCapture* c = Active(); c && c->Events.OnReaderDisconnect)
      c->Events.OnReaderDisconnect(kSerial);
  }
  // Captures running now.
  size_t Running() const { return FRunning.size(); }
  // Every StartCapture that succeeded.
  int Starts() const { return FStarts; }

  // The serialised template the fake makes for a finger.
  static TFingerprintBytes SerialisedFor(const std::string& finger) {
    // The -1 drops the literal's terminator. Finger "A" gives the 14 prefix bytes, "A" and a
    // closing zero, 16 bytes in all.
    TFingerprintBytes bytes(kPrefix, kPrefix + sizeof(kPrefix) - 1);
    bytes.insert(bytes.end(), finger.begin(), finger.end());
    bytes.push_back(0);
    return bytes;
  }

  std::unique_ptr<IFingerprintCapture> NewCapture() override { return std::make_unique<TCapture>(*this); }

  // Fills an 8 by 8 picture by repeating the sample bytes, each multiplied by its position and cut
  // to 8 bits. For "GA", pixel 3 takes 'A': 65 * 4 = 260, stored as 4. The sample must not be
  // empty, as its size is the divisor.
  TFingerprintPicture ConvertToPicture(const TFingerprintSample& sample) override {
    TFingerprintPicture picture;
    picture.Width = 8;
    picture.Height = 8;
    for (int i = 0; i < 64; ++i)
      picture.Grey.push_back(static_cast<uint8_t>(sample.Data[i % sample.Data.size()] * (i + 1)));
    return picture;
  }

  int CreateFeatureSet(const TFingerprintSample& sample, TFingerprintPurpose purpose,
                       TFingerprintFeatureSet& features) override {
    // A nonzero result means no feature set was made, and features is left as it was.
    if (sample.Data.empty() || sample.Data[0] != 'G') return 1;
    // The purpose goes in front so that Verify and AddFeatures can refuse a set made for the other
    // use.
    features.Data.assign(1, static_cast<uint8_t>(purpose));
    features.Data.insert(features.Data.end(), sample.Data.begin() + 1, sample.Data.end());
    return 0;
  }

  std::unique_ptr<IFingerprintEnrollment> NewEnrollment() override { return std::make_unique<TEnrollment>(); }

  bool Verify(const TFingerprintFeatureSet& features, const TFingerprintTemplate& fingerprint) override {
    if (features.Data.empty() || features.Data[0] != static_cast<uint8_t>(TFingerprintPurpose::Verification))
      throw EFingerprintError("not a verification feature set");
    // Compares both whole ranges, so a finger whose name merely begins with the other's does not
    // match.
    return std::equal(features.Data.begin() + 1, features.Data.end(), fingerprint.Data.begin(),
                      fingerprint.Data.end());
  }

  TFingerprintBytes Serialize(const TFingerprintTemplate& fingerprint) override {
    return SerialisedFor(std::string(fingerprint.Data.begin(), fingerprint.Data.end()));
  }

  TFingerprintTemplate Deserialize(const TFingerprintBytes& bytes) override {
    const size_t prefix = sizeof(kPrefix) - 1;
    // The size test comes first, so the later reads stay inside the bytes. The search must find no
    // zero before the last byte, which SerialisedFor puts there as the end mark; a bare prefix
    // with its zero is accepted as an empty identity.
    if (bytes.size() < prefix + 1 || !std::equal(kPrefix, kPrefix + prefix, bytes.begin()) ||
        bytes.back() != 0 || std::find(bytes.begin() + prefix, bytes.end() - 1, 0) != bytes.end() - 1)
      throw EFingerprintError("The fingerprint template is damaged");
    return TFingerprintTemplate{TFingerprintBytes(bytes.begin() + prefix, bytes.end() - 1)};
  }

 private:
  static constexpr char kPrefix[] = "FAKE-TEMPLATE:";

  class TCapture : public IFingerprintCapture {
   public:
    explicit TCapture(TFakeFingerprintDevice& device) : FDevice(device) {}
    // Leaves the running list before the object dies, so no event is sent through a dangling
    // pointer.
    ~TCapture() override { StopCapture(); }
    void StartCapture() override {
      if (!FDevice.ReaderPresent) throw EFingerprintError("No fingerprint reader is connected");
      // Removing itself first keeps a restarted capture in the list only once and moves it to the
      // end, where it receives the events. Each restart still counts in Starts.
      StopCapture();
      FDevice.FRunning.push_back(this);
      ++FDevice.FStarts;
    }
    void StopCapture() override {
      auto& running = FDevice.FRunning;
      running.erase(std::remove(running.begin(), running.end(), this), running.end());
    }
    bool Capturing() const override {
      return std::find(FDevice.FRunning.begin(), FDevice.FRunning.end(), this) != FDevice.FRunning.end();
    }

   private:
    TFakeFingerprintDevice& FDevice;
  };

  class TEnrollment : public IFingerprintEnrollment {
   public:
    void AddFeatures(const TFingerprintFeatureSet& features) override {
      if (features.Data.empty() || features.Data[0] != static_cast<uint8_t>(TFingerprintPurpose::Enrollment))
        throw EFingerprintError("not an enrollment feature set");
      // Further sets after the fourth are ignored, but one with the wrong purpose still raises
      // above.
      if (FNeeded == 0) return;
      // Only the first set names the finger; the next three just lower the count.
      if (FNeeded == 4) FFinger.assign(features.Data.begin() + 1, features.Data.end());
      --FNeeded;
    }
    int FeaturesNeeded() const override { return FNeeded; }
    int TemplateStatus() const override { return FNeeded == 0 ? kFingerprintTemplateReady : 2; }
    TFingerprintTemplate Template() const override { return TFingerprintTemplate{FFinger}; }

   private:
    int FNeeded = 4;
    TFingerprintBytes FFinger;
  };

  // When the latest capture stops, the one started before it becomes active again.
  IFingerprintCapture* Active() const { return FRunning.empty() ? nullptr : FRunning.back(); }

  // Non-owning pointers in order of starting, the latest at the back.
  std::vector<IFingerprintCapture*> FRunning;
  int FStarts = 0;
};

}  // namespace test
}  // namespace norvex
