/*
 * Implements the device interfaces on top of TLibfprintReader, which scans on a thread of its own.
 * A capture starts a scan there and gives it a sink; the sink queues each reader event to the
 * capture's QObject, and Deliver then calls the window's handler on that object's thread. A
 * completed scan travels as encoded bytes, first as a sample and then unchanged as a feature set,
 * so enrollment and verification decode what the reader already decided.
 */
#include "platform/fingerprint/libfprint_device.h"

#include <QObject>
#include <mutex>

#include "platform/fingerprint/libfprint_reader.h"

namespace norvex {

namespace {

constexpr char kNoReader[] = "No fingerprint reader or reader driver is installed";

// Where the reader's thread leaves a capture's events: the capture's own object on the thread that made it.
// Once the capture is gone nothing more is left there.
struct TMailbox {
  // Held by the sink while it queues an event and by the capture's destructor while it clears
  // Receiver, so the reader's thread cannot queue to an object that is being destroyed.
  std::mutex Lock;
  QObject* Receiver = nullptr;
};

class TLibfprintCapture : public IFingerprintCapture {
 public:
  // The mailbox is shared with the sinks, which may outlive the capture on the reader's thread.
  // The QObject belongs to the thread that makes the capture, and queued events run there.
  TLibfprintCapture() : FReceiver(std::make_unique<QObject>()), FMailbox(std::make_shared<TMailbox>()) {
    FMailbox->Receiver = FReceiver.get();
  }
  ~TLibfprintCapture() override {
    StopCapture();
    std::lock_guard<std::mutex> hold(FMailbox->Lock);
    // Calls already queued to the QObject are dropped by Qt when it is destroyed, so their
    // captured `this` is not used afterwards.
    FMailbox->Receiver = nullptr;
  }

  void StartCapture() override {
    // Open blocks until the reader has answered. If it fails, the capture is left reading as not
    // capturing.
    TLibfprintReader& reader = TLibfprintReader::Instance();
    // The scan started below replaces this capture's running one (and any other capture's).
    FRunning = false;
    if (!reader.Open()) throw EFingerprintError(kNoReader);
    std::vector<TFingerprintBytes> candidates;
    if (Plan.Purpose == TFingerprintPurpose::Verification && Plan.Candidates) {
      for (const TFingerprintTemplate& fingerprint : Plan.Candidates())
        candidates.push_back(fingerprint.Data);
    }
    FSerial = reader.Name();
    std::shared_ptr<TMailbox> mailbox = FMailbox;
    auto sink = [this, mailbox](uint64_t scan, const TReaderEvent& e) {
      std::lock_guard<std::mutex> hold(mailbox->Lock);
      if (mailbox->Receiver == nullptr) return;
      QMetaObject::invokeMethod(
          mailbox->Receiver, [this, scan, e] { Deliver(scan, e); }, Qt::QueuedConnection);
    };
    const uint64_t id = reader.Start(Plan.Purpose, std::move(candidates), sink);
    // The sink may queue events before this line has run, but Deliver needs this thread's event
    // loop, so it sees the new id.
    FScan = id;
    FRunning = true;
    // Queued, not called directly, so that OnReaderConnect runs after StartCapture has returned.
    QMetaObject::invokeMethod(
        FReceiver.get(),
        [this, id] {
          Deliver(id, TReaderEvent{TReaderEvent::TKind::Connected, 0, {}});
        },
        Qt::QueuedConnection);
  }

  void StopCapture() override {
    if (!FRunning) return;
    FRunning = false;
    // Events of this scan still waiting in the event loop are dropped by Deliver, because FRunning
    // is already false.
    TLibfprintReader::Instance().Stop(FScan);
  }

  bool Capturing() const override { return FRunning; }

 private:
  void Deliver(uint64_t scan, const TReaderEvent& event) {
    // Drops what was queued before a stop or a restart: after scan 4 is replaced by scan 5, a late
    // event marked 4 goes no further.
    if (!FRunning || scan != FScan) return;
    switch (event.Kind) {
      case TReaderEvent::TKind::Connected:
        if (Events.OnReaderConnect) Events.OnReaderConnect(FSerial);
        break;
      case TReaderEvent::TKind::Disconnected:
        // Cleared before the handler runs, so a handler that starts the capture again keeps its
        // new state.
        FRunning = false;
        if (Events.OnReaderDisconnect) Events.OnReaderDisconnect(FSerial);
        break;
      case TReaderEvent::TKind::FingerTouch:
        if (Events.OnFingerTouch) Events.OnFingerTouch(FSerial);
        break;
      case TReaderEvent::TKind::FingerGone:
        if (Events.OnFingerGone) Events.OnFingerGone(FSerial);
        break;
      case TReaderEvent::TKind::Quality:
        if (Events.OnSampleQuality) Events.OnSampleQuality(FSerial, event.Feedback);
        break;
      case TReaderEvent::TKind::Complete:
        if (Events.OnComplete) Events.OnComplete(FSerial, TFingerprintSample{EncodeScan(event.Scan)});
        break;
    }
  }

  std::unique_ptr<QObject> FReceiver;
  std::shared_ptr<TMailbox> FMailbox;
  std::string FSerial;
  uint64_t FScan = 0;
  bool FRunning = false;
};

// An enrollment follows the enrol stages the reader reports; its template is the print of the last one.
class TLibfprintEnrollment : public IFingerprintEnrollment {
 public:
  explicit TLibfprintEnrollment(int stages) : FNeeded(stages) {}
  void AddFeatures(const TFingerprintFeatureSet& features) override {
    const TLibfprintScan scan = DecodeScan(features.Data);
    if (scan.Kind != 'E') throw EFingerprintError("not an enrollment feature set");
    // Computed from the scan, not counted down: with 5 stages and 2 completed, 3 are needed, and
    // adding the same set twice changes nothing.
    FNeeded = scan.Stages - scan.Completed;
    if (!scan.Print.empty()) FTemplate.Data = scan.Print;
  }
  int FeaturesNeeded() const override { return FNeeded; }
  // Readiness follows the print, which arrives with the last stage, and not the count in FNeeded.
  int TemplateStatus() const override { return FTemplate.Data.empty() ? 2 : kFingerprintTemplateReady; }
  TFingerprintTemplate Template() const override { return FTemplate; }

 private:
  int FNeeded;
  TFingerprintTemplate FTemplate;
};

}  // namespace

std::unique_ptr<IFingerprintCapture> TLibfprintDevice::NewCapture() {
  return std::make_unique<TLibfprintCapture>();
}

TFingerprintPicture TLibfprintDevice::ConvertToPicture(const TFingerprintSample& sample) {
  return DecodeScan(sample.Data).Picture;
}

int TLibfprintDevice::CreateFeatureSet(const TFingerprintSample& sample, TFingerprintPurpose purpose,
                                       TFingerprintFeatureSet& features) {
  const TLibfprintScan scan = DecodeScan(sample.Data);
  const char wanted = purpose == TFingerprintPurpose::Enrollment ? 'E' : 'V';
  // Refuses a scan of the other purpose as well as a poor one, and leaves `features` as it was.
  if (scan.Kind != wanted) return 1;
  features.Data = sample.Data;
  return 0;
}

std::unique_ptr<IFingerprintEnrollment> TLibfprintDevice::NewEnrollment() {
  // The reader's stage count is 0 until a reader has been opened, so start the capture before
  // making the enrollment.
  return std::make_unique<TLibfprintEnrollment>(TLibfprintReader::Instance().EnrollStages());
}

bool TLibfprintDevice::Verify(const TFingerprintFeatureSet& features,
                              const TFingerprintTemplate& fingerprint) {
  const TLibfprintScan scan = DecodeScan(features.Data);
  if (scan.Kind != 'V') throw EFingerprintError("not a verification feature set");
  // No matching happens here. The scan carries the bytes of the candidate the reader matched, so a
  // template that was not in the plan's candidates gives false, as does a finger that matched
  // none.
  return !scan.Print.empty() && scan.Print == fingerprint.Data;
}

TFingerprintBytes TLibfprintDevice::Serialize(const TFingerprintTemplate& fingerprint) {
  return SerialisedTemplate(fingerprint.Data);
}

TFingerprintTemplate TLibfprintDevice::Deserialize(const TFingerprintBytes& bytes) {
  TFingerprintBytes print = StoredTemplate(bytes);
  // StoredTemplate accepts empty bytes, so they can be refused here together with a wrong last
  // byte and an unreadable print.
  if (bytes.empty() || bytes.back() != 0 || !TLibfprintReader::IsPrint(print))
    throw EFingerprintError("The fingerprint template is damaged");
  return TFingerprintTemplate{std::move(print)};
}

}  // namespace norvex
