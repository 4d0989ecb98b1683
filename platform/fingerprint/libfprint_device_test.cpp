/*
 * Runs the libfprint device against a virtual image reader, from enrollment through the serialised
 * template to verification, then checks a start without a reader and the decoding of damaged
 * samples. TRecorder attaches to a capture and keeps its events as letters and its samples in
 * order. Events arrive through the Qt event loop, so the tests process events while they wait for
 * a sample.
 */
#include "platform/fingerprint/libfprint_device.h"

#include <gtest/gtest.h>

#include "platform/fingerprint/libfprint_reader.h"
#include "platform/fingerprint/virtual_image_reader_test_support.h"

namespace norvex {
namespace {

// What one capture reported, in order: T touch, G gone, Q/q good/bad quality, S sample, C connected, D
// disconnected.
struct TRecorder {
  std::string Seen;
  std::vector<TFingerprintSample> Samples;
  // Replaces the six handlers of the capture, so attaching a second recorder detaches the first.
  // The handlers hold `this`: the recorder must stay in place while events can be delivered.
  void Attach(IFingerprintCapture& capture) {
    TFingerprintEvents& e = capture.Events;
    e.OnFingerTouch = [this](const std::string&) { Seen += 'T'; };
    e.OnFingerGone = [this](const std::string&) { Seen += 'G'; };
    e.OnSampleQuality = [this](const std::string&, int feedback) { Seen += feedback == 0 ? 'Q' : 'q'; };
    e.OnReaderConnect = [this](const std::string&) { Seen += 'C'; };
    e.OnReaderDisconnect = [this](const std::string&) { Seen += 'D'; };
    e.OnComplete = [this](const std::string&, const TFingerprintSample& sample) {
      Seen += 'S';
      Samples.push_back(sample);
    };
  }
  bool WaitForSamples(size_t count) {
    // The reader's thread only queues events; without processing them here Samples would not grow.
    return test::ProcessEventsUntil([&] { return Samples.size() >= count; });
  }
};

TEST(LibfprintDevice, EnrolsOnTheVirtualImageReaderAndVerifiesThatFingerOnly) {
  test::TVirtualImageReader finger;
  TLibfprintDevice device;
  auto capture = device.NewCapture();
  capture->Plan.Purpose = TFingerprintPurpose::Enrollment;
  TRecorder enrol;
  enrol.Attach(*capture);
  capture->StartCapture();
  // The stage count is known once StartCapture has opened the reader, so it is read, and the
  // enrollment made, after that.
  const int stages = TLibfprintReader::Instance().EnrollStages();
  ASSERT_GT(stages, 0);
  auto enrollment = device.NewEnrollment();
  EXPECT_EQ(enrollment->FeaturesNeeded(), stages);
  for (int scan = 0; scan < stages; ++scan) {
    ASSERT_TRUE(finger.Touch(1, 2 * scan));
    ASSERT_TRUE(enrol.WaitForSamples(static_cast<size_t>(scan) + 1)) << scan;
    TFingerprintFeatureSet features;
    ASSERT_EQ(device.CreateFeatureSet(enrol.Samples.back(), TFingerprintPurpose::Enrollment, features), 0);
    EXPECT_EQ(device.ConvertToPicture(enrol.Samples.back()).Width, 240);
    enrollment->AddFeatures(features);
    // With 5 stages the first sample leaves 4 needed and the fifth leaves 0; only that last one
    // carries the print that makes the template ready.
    EXPECT_EQ(enrollment->FeaturesNeeded(), stages - scan - 1);
    EXPECT_EQ(enrollment->TemplateStatus() == kFingerprintTemplateReady, scan == stages - 1);
  }
  // The finger may be gone before its sample is ready.
  EXPECT_EQ(enrol.Seen.substr(0, 2), "CT");
  // The reader sends the quality and the sample back to back, so the two letters stand together.
  EXPECT_NE(enrol.Seen.find("QS"), std::string::npos) << enrol.Seen;
  EXPECT_NE(enrol.Seen.find('G'), std::string::npos) << enrol.Seen;
  capture->StopCapture();

  // A template's serialised form is libfprint's serialised print and one 0 byte.
  const TFingerprintBytes serialised = device.Serialize(enrollment->Template());
  EXPECT_EQ(StoredTemplate(serialised), enrollment->Template().Data);
  const TFingerprintTemplate back = device.Deserialize(serialised);
  TFingerprintBytes noZero = serialised;
  // The print itself is whole here; the last byte alone, 1 instead of 0, must make it refused.
  noZero.back() = 1;
  for (const TFingerprintBytes& bytes :
       {TFingerprintBytes{}, TFingerprintBytes{0}, noZero, TFingerprintBytes{'J', 'U', 'N', 'K', 0}}) {
    EXPECT_THROW(device.Deserialize(bytes), EFingerprintError) << bytes.size();
  }

  // Verification scans go on until the capture stops; each names the candidate it matched.
  capture->Plan = TFingerprintScanPlan{};
  // The plan is read when capture starts, so it is changed between StopCapture and StartCapture. A
  // default plan is for verification.
  capture->Plan.Candidates = [&] { return std::vector<TFingerprintTemplate>{back}; };
  TRecorder verify;
  verify.Attach(*capture);
  capture->StartCapture();
  // Finger 2 comes first and waits for 3 - 2 = 1 sample, then finger 1 waits for 2. So Samples[0]
  // is the other finger and Samples[1] the enrolled one.
  for (size_t f : {2, 1}) {
    ASSERT_TRUE(finger.Touch(static_cast<int>(f), 7));
    ASSERT_TRUE(verify.WaitForSamples(3 - f));
  }
  TFingerprintFeatureSet other, same;
  ASSERT_EQ(device.CreateFeatureSet(verify.Samples[0], TFingerprintPurpose::Verification, other), 0);
  ASSERT_EQ(device.CreateFeatureSet(verify.Samples[1], TFingerprintPurpose::Verification, same), 0);
  EXPECT_FALSE(device.Verify(other, back));
  EXPECT_TRUE(device.Verify(same, back));
  // An enrollment scan is not a verification one.
  TFingerprintFeatureSet wrong;
  EXPECT_NE(device.CreateFeatureSet(verify.Samples[1], TFingerprintPurpose::Enrollment, wrong), 0);
}

// No virtual reader is set up here, so the test holds on a machine without a reader of its own.
TEST(LibfprintDevice, WithoutAReaderCaptureDoesNotStart) {
  TLibfprintDevice device;
  auto capture = device.NewCapture();
  EXPECT_THROW(capture->StartCapture(), EFingerprintError);
  EXPECT_FALSE(capture->Capturing());
}

TEST(LibfprintDevice, DamagedSamplesRaise) {
  TLibfprintScan scan;
  scan.Kind = 'V';
  scan.Print = {1, 2, 3};
  scan.Picture = {2, 1, {7, 8}};
  // Encodes to 30 bytes: 1 for the kind, 8 for the stage numbers, 4 + 3 for the print, 8 for the
  // picture's size and 4 + 2 for its pixels.
  const TFingerprintBytes bytes = EncodeScan(scan);
  const TLibfprintScan back = DecodeScan(bytes);
  EXPECT_EQ(back.Print, scan.Print);
  EXPECT_EQ(back.Picture.Grey, scan.Picture.Grey);
  // One byte short, the pixels' length says 2 with 1 byte left; one byte long, decoding ends
  // before the end of the bytes. Both must raise.
  TFingerprintBytes shorter(bytes.begin(), bytes.end() - 1);
  TFingerprintBytes longer = bytes;
  longer.push_back(0);
  TFingerprintBytes kind = bytes;
  kind[0] = 'X';
  for (const TFingerprintBytes& damaged : {TFingerprintBytes{}, shorter, longer, kind})
    EXPECT_THROW(DecodeScan(damaged), EFingerprintError) << damaged.size();
}

}  // namespace
}  // namespace norvex
