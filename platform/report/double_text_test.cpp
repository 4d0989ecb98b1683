// Doubles in the text form, checked against Python: the text reads back to the same bits in Python's float(),
// and it is no longer than Python's repr (the shortest digits that round-trip) written with a "." as the text
// form writes it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/report/binary_form.h"
#include "platform/report/text_form.h"

namespace norvex {
namespace {

// Python's repr with a "." in its mantissa ("1e+16" is "1.0e+16").
std::string WithPoint(std::string text) {
  if (text.find('.') == std::string::npos) text.insert(std::min(text.find('e'), text.size()), ".0");
  return text;
}

TEST(DoubleText, ShortestTextReadsBackToTheSameBitsInPython) {
  std::vector<double> values = {0.1, 1e-300, -0.0, 0.0, 1.0, -2.5, 1e16, 123456789012345680.0, 5e-324,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 1.0 / 3};
  std::mt19937_64 random(20261214);
  while (values.size() < 400) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) values.push_back(d);
  }
  std::vector<TReportValue> items;
  for (double d : values) items.push_back(TReportValue::Float(d));
  TReportObject root("TReport", "r");
  root.SetValue("Values", TReportValue::ListOf(items));
  const std::string text = WriteObjectText(root);
  const size_t open = text.find('('), close = text.find(')');
  ASSERT_NE(close, std::string::npos);
  std::vector<std::string> tokens;
  std::istringstream in(text.substr(open + 1, close - open - 1));
  for (std::string t; in >> t;) tokens.push_back(t);
  ASSERT_EQ(tokens.size(), values.size());

  char dirTemplate[] = "/tmp/double_text_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir(dirTemplate);
  {
    std::ofstream out(dir / "values.txt");
    for (const std::string& t : tokens) out << t << "\n";
  }
  const std::string script =
      "import struct,sys\n"
      "for line in open(sys.argv[1]):\n"
      "    f = float(line)\n"
      "    print(struct.pack('<d', f).hex(), repr(f))\n";
  {
    std::ofstream out(dir / "check.py");
    out << script;
  }
  const std::string command = "python3 " + (dir / "check.py").string() + " " + (dir / "values.txt").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  std::filesystem::remove_all(dir);

  std::istringstream lines(output);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(tokens[i]);
    std::string hex, repr;
    ASSERT_TRUE(lines >> hex >> repr);
    uint64_t bits;
    std::memcpy(&bits, &values[i], 8);
    char expected[17];
    for (int b = 0; b < 8; ++b) std::snprintf(expected + 2 * b, 3, "%02x", static_cast<unsigned>((bits >> (8 * b)) & 0xFF));
    EXPECT_EQ(hex, std::string(expected, 16));
    EXPECT_LE(tokens[i].size(), WithPoint(repr).size()) << repr;
    EXPECT_NE(tokens[i].find('.'), std::string::npos);
  }
  // And the text reads back to the same template.
  EXPECT_TRUE(ReadObjectText(text)->SameAs(root));
}

}  // namespace
}  // namespace norvex
