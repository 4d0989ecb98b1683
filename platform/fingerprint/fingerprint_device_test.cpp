/*
 * Tests the stored-template helpers, the default device and the fake device through the same
 * interfaces the windows use. The fake stands in for a reader: a scan given to it reaches the
 * OnComplete handler of a running capture, and the samples gathered there are turned into feature
 * sets, a template and its bytes. A device installed by TScopedFingerprintDevice is what
 * FingerprintDevice() returns until that object goes out of scope.
 */
#include "platform/fingerprint/fingerprint_device.h"

#include <gtest/gtest.h>

#include "platform/fingerprint/fake_fingerprint_device_test_support.h"

namespace norvex {
namespace {

// Holds on a machine where libfprint finds no reader. The bytes {1, 0} end in the required 0, but
// the one byte left is too short to be a print.
TEST(FingerprintDevice, TheDefaultBackendHasNoReader) {
  auto capture = FingerprintDevice().NewCapture();
  EXPECT_THROW(capture->StartCapture(), EFingerprintError);
  EXPECT_FALSE(capture->Capturing());
  EXPECT_THROW(FingerprintDevice().Deserialize(TFingerprintBytes{1, 0}), EFingerprintError);
}

TEST(FingerprintDevice, StoredTemplatesDropTheLastByteAndReadersPutAZeroBack) {
  struct Case {
    TFingerprintBytes serialised;
    TFingerprintBytes stored;
  };
  // The empty form is checked one way only: its stored form is empty, and SerialisedTemplate makes
  // {0} of that, not the empty bytes it came from.
  const Case cases[] = {{{'a', 'b', 0}, {'a', 'b'}}, {{0}, {}}, {{}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serialised.size());
    EXPECT_EQ(StoredTemplate(c.serialised), c.stored);
    if (!c.serialised.empty()) {
      EXPECT_EQ(SerialisedTemplate(c.stored), c.serialised);
    }
  }
}

TEST(FakeFingerprintDevice, EnrollsFourSamplesAndVerifiesTheSameFingerOnly) {
  test::TFakeFingerprintDevice fake;
  TScopedFingerprintDevice installed(fake);
  IFingerprintDevice& device = FingerprintDevice();
  auto capture = device.NewCapture();
  std::vector<TFingerprintSample> samples;
  capture->Events.OnComplete = [&](const std::string&, const TFingerprintSample& s) { samples.push_back(s); };
  fake.Scan("left thumb");  // not capturing yet: nothing arrives
  capture->StartCapture();
  for (int i = 0; i < 4; ++i) fake.Scan("left thumb");
  // The fifth sample is a poor one. It still arrives through OnComplete, and CreateFeatureSet is
  // what refuses it below.
  fake.Scan("left thumb", false);
  ASSERT_EQ(samples.size(), 5u);

  auto enrollment = device.NewEnrollment();
  EXPECT_EQ(enrollment->FeaturesNeeded(), 4);
  for (int i = 0; i < 4; ++i) {
    TFingerprintFeatureSet features;
    ASSERT_EQ(device.CreateFeatureSet(samples[i], TFingerprintPurpose::Enrollment, features), 0);
    EXPECT_NE(enrollment->TemplateStatus(), kFingerprintTemplateReady);
    enrollment->AddFeatures(features);
    EXPECT_EQ(enrollment->FeaturesNeeded(), 3 - i);
  }
  EXPECT_EQ(enrollment->TemplateStatus(), kFingerprintTemplateReady);
  TFingerprintFeatureSet poor;
  EXPECT_NE(device.CreateFeatureSet(samples[4], TFingerprintPurpose::Verification, poor), 0);

  const TFingerprintBytes serialised = device.Serialize(enrollment->Template());
  ASSERT_FALSE(serialised.empty());
  EXPECT_EQ(serialised.back(), 0);
  // Takes the same way as a template kept in the Staff table: the last byte dropped, a 0 put back,
  // then deserialised.
  const TFingerprintTemplate back = device.Deserialize(SerialisedTemplate(StoredTemplate(serialised)));

  capture->StopCapture();
  capture->StartCapture();
  std::vector<TFingerprintSample> later;
  // Handlers may be replaced while the capture runs; scans from here on go to `later`, so its
  // indexes start at 0.
  capture->Events.OnComplete = [&](const std::string&, const TFingerprintSample& s) { later.push_back(s); };
  fake.Scan("left thumb");
  fake.Scan("right thumb");
  ASSERT_EQ(later.size(), 2u);
  TFingerprintFeatureSet same, other;
  ASSERT_EQ(device.CreateFeatureSet(later[0], TFingerprintPurpose::Verification, same), 0);
  ASSERT_EQ(device.CreateFeatureSet(later[1], TFingerprintPurpose::Verification, other), 0);
  EXPECT_TRUE(device.Verify(same, back));
  EXPECT_FALSE(device.Verify(other, back));
}

TEST(FakeFingerprintDevice, OnlyItsOwnTemplatesDeserialise) {
  test::TFakeFingerprintDevice fake;
  const TFingerprintBytes good = test::TFakeFingerprintDevice::SerialisedFor("x");
  TFingerprintBytes noZero = good;
  noZero.pop_back();
  TFingerprintBytes inner = good;
  inner[inner.size() - 2] = 0;
  inner.push_back(0);
  // In `inner` the byte before the closing 0 is also overwritten with 0 and one more 0 is added,
  // so the final byte is right and the content is not.
  const TFingerprintBytes damaged[] = {{}, {0}, noZero, {'J', 'U', 'N', 'K', 0}, inner};
  EXPECT_NO_THROW(fake.Deserialize(good));
  for (const TFingerprintBytes& bytes : damaged) {
    SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
    EXPECT_THROW(fake.Deserialize(bytes), EFingerprintError);
  }
}

TEST(FakeFingerprintDevice, TheCaptureStartedLastGetsTheEventsAndAbsentReadersRaise) {
  test::TFakeFingerprintDevice fake;
  auto first = fake.NewCapture();
  auto second = fake.NewCapture();
  std::string seen;
  first->Events.OnFingerTouch = [&](const std::string&) { seen += "1"; };
  second->Events.OnFingerTouch = [&](const std::string&) { seen += "2"; };
  first->StartCapture();
  second->StartCapture();
  fake.Touch();
  second.reset();  // a capture destroyed stops
  fake.Touch();
  EXPECT_EQ(seen, "21");
  fake.ReaderPresent = false;
  auto third = fake.NewCapture();
  EXPECT_THROW(third->StartCapture(), EFingerprintError);
  // The first capture still counts as running; the third, whose start raised, was not added.
  EXPECT_EQ(fake.Running(), 1u);
}

}  // namespace
}  // namespace norvex
