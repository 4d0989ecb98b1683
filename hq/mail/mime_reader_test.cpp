/*
 * Checks ReadMimeMessage in three ways: with a table of hand-written messages and the exact fields
 * and attachments they must give, with a message written by another MIME implementation, and with
 * random joins of MIME fragments. Small builders make the inputs too long to write out. Their
 * sizes are chosen against the defaults in TMimeLimits, so changing a default means changing the
 * sizes here too.
 */
#include "hq/mail/mime_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "hq/mail/mail_test_support.h"
#include "norvex_source_dir.h"

namespace norvex {
namespace {

// What one attachment must come back as: Name is compared with FileName, Data with the decoded
// bytes. ContentType is not compared.
struct TExpected {
  std::string Name;
  std::string Data;
};

// Builds from the inside out, each pass making the text so far the only part of a new multipart
// with its own boundary. Nested(2) is b1 around b0 around the leaf, so `depth` counts the
// multiparts and not the leaf. The Subject stays in the leaf's header, which is why the table
// expects an empty one for Nested(10).
std::string Nested(int depth) {
  std::string text = "Subject: deep\r\nContent-Type: text/plain\r\n\r\nleaf\r\n";
  for (int i = 0; i < depth; ++i) {
    const std::string b = "b" + std::to_string(i);
    text = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + text + "\r\n--" + b +
           "--\r\n";
  }
  return text;
}

// Openings of encoded words that never close: kept as written.
std::string Unterminated() {
  std::string s = "x";
  // Each opening is 8 bytes, so the value is 1 + 6000 * 8 = 48001 bytes, under the 65536 allowed
  // for one header field. The message must not be refused for its size, and the decoder meets
  // thousands of openings with no end to find.
  for (int i = 0; i < 6000; ++i) s += " =?a?Q?x";
  return s;
}

// The multipart itself counts as a part: 199 inner parts and their container make 200, the default
// MaxParts, while 200 inner parts make 201 and must be refused.
std::string ManyParts(int parts) {
  std::string text = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
  for (int i = 0; i < parts; ++i) text += "--x\r\nContent-Type: text/plain\r\n\r\npart\r\n";
  return text + "--x--\r\n";
}

TEST(MimeReader, Messages) {
  struct Case {
    const char* label;
    std::string raw;
    bool ok;
    std::string subject;
    std::string sender;
    std::vector<TExpected> attachments;
  };
  // Expected data stops before the line break in front of a boundary line, because that break
  // belongs to the boundary. The first zip needs its length of 11 spelled out since its bytes hold
  // zeros: "UEsDBAoAAAAA" gives 9 bytes and "AP8=" gives 00 FF. In the split subject "U3TkcmU="
  // holds the ISO-8859-1 byte E4, which becomes C3 A4 in UTF-8; the fold between the two words
  // vanishes, and the "_" becomes the blank before Data.
  const std::vector<Case> cases = {
      {"two attachments in order, base64 and quoted-printable",
       "From: Store 12 <store12@example.com>\r\nSubject: Store Data\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"==outer==\"\r\n\r\npreamble\r\n"
       "--==outer==\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
       "--==outer==\r\nContent-Type: application/zip; name=first.zip\r\n"
       "Content-Disposition: attachment; filename=\"first.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "UEsDBAoAAAAA\r\nAP8=\r\n"
       "--==outer==\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=second.txt\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\nTab=09and =3D sign, soft=\r\n break\r\nline "
       "two\r\n"
       "--==outer==--\r\nepilogue\r\n",
       true,
       "Store Data",
       "store12@example.com",
       {{"first.zip", std::string("PK\x03\x04\x0a\x00\x00\x00\x00\x00\xff", 11)},
        {"second.txt", "Tab\tand = sign, soft break\r\nline two"}}},
      {"mixed inside alternative, a named part without disposition",
       "From: hq@example.com\r\nSubject: =?UTF-8?Q?Store_Data?=\r\n"
       "Content-Type: multipart/alternative;\r\n boundary=alt\r\n\r\n"
       "--alt\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
       "--alt\r\nContent-Type: multipart/mixed; boundary=mix\r\n\r\n"
       "--mix\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
       "--mix\r\nContent-Type: application/octet-stream; name=\"batch.zip\"\r\n"
       "Content-Transfer-Encoding: 8bit\r\n\r\nraw\x80\xff bytes\r\n--mix--\r\n"
       "--alt--\r\n",
       true,
       "Store Data",
       "hq@example.com",
       {{"batch.zip", "raw\x80\xff bytes"}}},
      {"a subject in other letter case stays as sent",
       "Subject: Store data\r\n\r\nbody\r\n",
       true,
       "Store data",
       "",
       {}},
      {"folded and split encoded words",
       "Subject: =?iso-8859-1?B?U3TkcmU=?=\r\n =?utf-8?q?_Data?= tail\r\nFrom: =?utf-8?Q?M=C3=BCller?= "
       "<m@x.org>\r\n\r\n",
       true,
       "St\xC3\xA4re Data tail",
       "m@x.org",
       {}},
      {"an attachment naming a path keeps the name as text only",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Disposition: attachment; "
       "filename=\"../../x.zip\"\r\n\r\nzip\r\n--b--\r\n",
       true,
       "",
       "",
       {{"../../x.zip", "zip"}}},
      {"an attached message is one part, not opened",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n"
       "Content-Disposition: attachment; filename=fwd.eml\r\n\r\nContent-Type: multipart/mixed; "
       "boundary=c\r\n\r\n"
       "--c\r\nContent-Disposition: attachment; filename=inner.zip\r\n\r\ninner\r\n--c--\r\n--b--\r\n",
       true,
       "",
       "",
       {{"fwd.eml",
         "Content-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Disposition: "
         "attachment; filename=inner.zip\r\n\r\ninner\r\n--c--"}}},
      {"extended parameter names",
       "Content-Type: application/zip\r\nContent-Disposition: attachment; filename*0*=utf-8''St%C3%A4; "
       "filename*1=re.zip\r\n\r\nz",
       true,
       "",
       "",
       {{"St\xC3\xA4re.zip", "z"}}},
      {"nesting at the limit", Nested(10), true, "", "", {}},
      {"nesting past the limit", Nested(11), false, "", "", {}},
      {"parts at the limit", ManyParts(199), true, "", "", {}},
      {"parts past the limit", ManyParts(200), false, "", "", {}},
      {"a header past its limit", "Subject: " + std::string(70000, 'x') + "\r\n\r\n", false, "", "", {}},
      {"a folded header past its limit",
       "Subject: x\r\n" + std::string(70000, ' ') + "\r\n\r\n",
       false,
       "",
       "",
       {}},
      {"a subject of unterminated encoded words",
       "Subject: " + Unterminated() + "\r\n\r\n",
       true,
       Unterminated(),
       "",
       {}},
      {"multipart without boundary", "Content-Type: multipart/mixed\r\n\r\nx", false, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TMimeMessage m;
    std::string error;
    // The empty braces give the default limits. A wrong result ends the whole test here, so later
    // cases do not run; the trace names the one that failed.
    ASSERT_EQ(ReadMimeMessage(c.raw, {}, m, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(m.Attachments.empty());
      continue;
    }
    EXPECT_EQ(m.Subject, c.subject);
    EXPECT_EQ(m.SenderAddress, c.sender);
    // Has to stop on a mismatch, since the loop below uses one index for both vectors.
    ASSERT_EQ(m.Attachments.size(), c.attachments.size());
    for (size_t i = 0; i < c.attachments.size(); ++i) {
      EXPECT_EQ(m.Attachments[i].FileName, c.attachments[i].Name);
      EXPECT_EQ(m.Attachments[i].Data, c.attachments[i].Data);
    }
  }
}

// Python's email package writes the message; the attachments must come back byte for byte (the line breaks
// of the text attachment travel encoded, so they come back as they were).
TEST(MimeReader, PythonWrittenMessage) {
  mailtest::TTempFolder folder;
  const std::string script = folder / "write.py";
  // The text mixes "=", blanks, tabs, a two-byte letter and line breaks, the characters that
  // quoted-printable has to treat with care. The message is brought to LF first and then to CR LF,
  // so that no CR is doubled. The blob and the text are also saved raw, to compare with.
  mailtest::WriteFile(script, R"(
import random, sys
from email.message import EmailMessage
rng = random.Random(76)
blob = bytes(rng.getrandbits(8) for _ in range(30000))
text = "".join(rng.choice("ab=. \t\u00e9\n") for _ in range(3000))
m = EmailMessage()
m["Subject"] = "Store Data"
m["From"] = "Caf\u00e9 Nord <nord@example.com>"
m.set_content("see attached")
m.add_attachment(blob, maintype="application", subtype="zip", filename="batch.zip")
m.add_attachment(text.encode("utf-8"), maintype="text", subtype="plain", filename="n\u00f6tes.txt", cte="quoted-printable")
open(sys.argv[1] + "/mail.eml", "wb").write(bytes(m).replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
open(sys.argv[1] + "/blob", "wb").write(blob)
open(sys.argv[1] + "/text", "wb").write(text.encode("utf-8"))
)");
  ASSERT_EQ(std::system(("python3 " + script + " " + folder.Path()).c_str()), 0);
  TMimeMessage m;
  std::string error;
  ASSERT_TRUE(ReadMimeMessage(mailtest::ReadFile(folder / "mail.eml"), {}, m, error)) << error;
  EXPECT_EQ(m.Subject, "Store Data");
  EXPECT_EQ(m.SenderAddress, "nord@example.com");
  // The "see attached" body is a part too, but it has neither a file name nor an attachment
  // disposition, so two remain.
  ASSERT_EQ(m.Attachments.size(), 2u);
  EXPECT_EQ(m.Attachments[0].FileName, "batch.zip");
  EXPECT_EQ(m.Attachments[0].Data, mailtest::ReadFile(folder / "blob"));
  EXPECT_EQ(m.Attachments[1].FileName, "n\xC3\xB6tes.txt");
  EXPECT_EQ(m.Attachments[1].Data, mailtest::ReadFile(folder / "text"));
}

// Any bytes read or are refused; nothing passes the caps.
TEST(MimeReader, RandomBytesStayInsideLimits) {
  std::mt19937 rng(76);
  // Header fields and boundary lines that match each other let the joins reach nested parts, which
  // plain random bytes would hardly ever do. Others break off midway, such as an encoded word
  // without its end or an escape with one digit.
  const std::string pieces[] = {"--b\r\n",
                                "--b--\r\n",
                                "\r\n",
                                "Content-Type: multipart/mixed; boundary=b\r\n",
                                "Content-Disposition: attachment; filename=a\r\n",
                                "=?utf-8?q?x",
                                "?=",
                                "=\r\n",
                                "Content-Transfer-Encoding: base64\r\n",
                                " folded\r\n",
                                "x",
                                "=4",
                                ";"};
  for (int round = 0; round < 2000; ++round) {
    std::string raw;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) raw += pieces[rng() % std::size(pieces)];
    TMimeMessage m;
    std::string error;
    if (ReadMimeMessage(raw, {}, m, error)) {
      EXPECT_LE(m.Attachments.size(), 200u);
    }
  }
}

}  // namespace
}  // namespace norvex
