/*
 * Sends a report as an e-mail attachment over SMTP with libcurl, and loads and saves the settings
 * this needs. A send first runs the whole message through the checks, then sets up one curl handle
 * with the server, envelope, headers and MIME parts, and performs the transfer in the calling
 * thread. The checks must come first, because the host goes into the URL and the addresses into
 * the headers without escaping. Problems come back as text, an empty text meaning success, and the
 * password is blanked out of transfer errors.
 */
#include "platform/report/widgets/report_mail.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include "platform/base/user_registry.h"

namespace norvex {
namespace {

bool HasLineBreakOrNul(const std::string& text) {
  // The length 3 is given because the string would otherwise end at the NUL and leave it out of
  // the search.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A text fit for a message: control characters shown as blanks.
std::string Shown(const std::string& text) {
  std::string out;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and turn into
  // blanks, breaking UTF-8 text.
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  return out;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // A text of nothing but blanks ends here; without this the substr below would start out of range
  // and throw.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Never lets the password through, wherever a peer or a library echoed it.
std::string Scrub(std::string text, const std::string& password) {
  // An empty password would be found at every position and the replacing would not end.
  if (password.empty()) return text;
  for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
    text.replace(at, password.size(), "***");
    // Stepping over the three stars keeps a password that itself consists of stars from being
    // found again in its own replacement.
    at += 3;
  }
  return text;
}

std::string Base64(const std::string& bytes) {
  static const char* const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  // One byte left gives two digits and "==", two bytes give three digits and "=". "M" (0x4D)
  // splits into 19 and 16 and becomes "TQ==".
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The Date header in the fixed English form mail wants, whatever the locale.
std::string MailDate() {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // UTC, so that the fixed "+0000" in the text is true on a machine in any time zone.
  gmtime_r(&now, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[t.tm_wday], t.tm_mday,
                months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string MessageId(const std::string& sender) {
  std::random_device device;
  char text[40];
  // Three numbers of eight hex digits make 24 characters and the closing NUL, which fit the 40.
  std::snprintf(text, sizeof text, "%08x%08x%08x", device(), device(), device());
  const size_t at = sender.rfind('@');
  return "<" + std::string(text) + "@" + (at == std::string::npos ? std::string("localhost") : sender.substr(at + 1)) +
         ">";
}

std::string JoinAddresses(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& a : list) out += (out.empty() ? "" : ", ") + a;
  return out;
}

// The attachment's name as a MIME parameter can carry it.
std::string SafeFileName(const std::string& name) {
  std::string out;
  // A quote or backslash would upset the quoted parameter, and a slash would read as a path:
  // "a/b.pdf" becomes "a_b.pdf". An empty name falls back to "Report.pdf".
  for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == '/') ? '_' : c;
  return out.empty() ? std::string("Report.pdf") : out;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Existing CRs are dropped and one is put before each LF, so mixed input does not double them:
    // "a\r\nb\nc" becomes "a\r\nb\r\nc". A CR standing alone disappears.
    if (text[i] == '\r') continue;
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

// One deleter for the three libcurl types; the pointer's type picks the matching release function.
struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

int CancelCheck(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::atomic<bool>*>(data);
  // A result other than 0 makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK. A null
  // pointer means the caller offered no way to cancel.
  return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

}  // namespace

void InitializeReportMail() {
  static std::once_flag once;
  // Concurrent first calls wait here until the one initialisation has finished; later calls do
  // nothing.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TReportMailSettings LoadReportMailSettings(const TUserRegistry& registry, const std::string& key,
                                           IReportMailSecrets* secrets) {
  TReportMailSettings s;
  s.Host = registry.ReadString(key, "Host").value_or("");
  const int32_t port = registry.ReadInteger(key, "Port").value_or(0);
  // A missing or impossible port, such as 0 or 70000, leaves the default 25 in place. A security
  // value outside 0 to 2 likewise leaves StartTLS.
  if (port > 0 && port < 65536) s.Port = static_cast<uint16_t>(port);
  const int32_t security = registry.ReadInteger(key, "Security").value_or(1);
  if (security >= 0 && security <= 2) s.Security = static_cast<TMailSecurity>(security);
  s.User = registry.ReadString(key, "User").value_or("");
  s.Sender = registry.ReadString(key, "Sender").value_or("");
  s.CAFile = registry.ReadString(key, "CA File").value_or("");
  if (secrets != nullptr) s.Password = secrets->ReadMailPassword(TUserRegistry::NormalKey(key));
  return s;
}

void SaveReportMailSettings(TUserRegistry& registry, const std::string& key, const TReportMailSettings& s,
                            IReportMailSecrets* secrets) {
  registry.WriteString(key, "Host", s.Host);
  registry.WriteInteger(key, "Port", s.Port);
  // Stored as the enum's number, so renumbering TMailSecurity would change the meaning of settings
  // already saved.
  registry.WriteInteger(key, "Security", static_cast<int32_t>(s.Security));
  registry.WriteString(key, "User", s.User);
  registry.WriteString(key, "Sender", s.Sender);
  registry.WriteString(key, "CA File", s.CAFile);
  // Without secrets the password is not stored at all, rather than landing among the plain
  // settings.
  if (secrets != nullptr) secrets->WriteMailPassword(TUserRegistry::NormalKey(key), s.Password);
}

std::vector<std::string> SplitMailAddresses(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the end, so that the last address is taken without a separator behind it.
  // "a@x, ;b@y" gives two entries. Quotes have no meaning here: a comma inside them splits too.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      std::string a = Trim(text.substr(start, i - start));
      if (!a.empty()) out.push_back(a);
      start = i + 1;
    }
  }
  return out;
}

bool ValidMailAddress(const std::string& address) {
  const size_t at = address.find('@');
  // Besides refusing an empty local part, this makes sure the domain is not empty, which front()
  // and back() below depend on.
  if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string::npos) return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '(' ||
        c == ')' || c == '\\') {
      return false;
    }
  }
  const std::string domain = address.substr(at + 1);
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string::npos;
}

std::string CheckReportMail(const TReportMailSettings& settings, const TReportMailMessage& message) {
  if (settings.Host.empty()) return "No mail server is set";
  // The host is pasted into the URL, where "/" would begin a path and "@" would turn what stands
  // before it into a login.
  if (HasLineBreakOrNul(settings.Host) || settings.Host.find_first_of("/@ ") != std::string::npos) {
    return "The mail server's name is not valid";
  }
  if (!ValidMailAddress(settings.Sender)) return "The sender's address is not valid: " + Shown(settings.Sender);
  if (message.To.empty()) return "The message has no recipient";
  for (const auto* list : {&message.To, &message.Cc}) {
    for (const std::string& a : *list) {
      if (!ValidMailAddress(a)) return "The address is not valid: " + Shown(a);
    }
  }
  if (HasLineBreakOrNul(message.Subject)) return "The subject may not hold line breaks";
  if (HasLineBreakOrNul(message.AttachmentName)) return "The attachment's name may not hold line breaks";
  // Exactly 25 MB still passes. The limit is on the raw bytes; base64 makes the sent mail about a
  // third larger.
  if (message.Attachment.size() > ReportMailMaxAttachment) return "The report is too large to send (over 25 MB)";
  return {};
}

std::string EncodeMailHeaderText(const std::string& text) {
  bool plain = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) plain = false;
  }
  // Plain text holding "=?" is encoded too, since a mail reader could take it for an encoded word
  // and decode it.
  if (plain && text.find("=?") == std::string::npos) return text;
  // 75 characters per encoded word: "=?UTF-8?B?" and "?=" leave 63 for base64, i.e. 45 bytes of text.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // 45 bytes give 60 base64 characters. If a two-byte character sits at bytes 44 and 45, the cut
    // moves back from 45 to 44. It stays beyond i, so malformed input still advances.
    size_t end = std::min(text.size(), i + 45);
    // Back off to the start of a UTF-8 character.
    while (end < text.size() && end > i + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Encoded words are folded onto separate lines; readers drop the white space between
    // neighbouring ones, so no blank enters the subject.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string SendReportMail(const TReportMailSettings& settings, const TReportMailMessage& message,
                           const std::atomic<bool>* cancelled) {
  std::string problem = CheckReportMail(settings, message);
  if (!problem.empty()) return problem;
  InitializeReportMail();

  // Declared before the lists and the MIME tree, so the handle is released after them.
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) return "The mail library could not be started";
  CURL* c = curl.get();
  // Zeroed, so the test for an empty text after the transfer holds when libcurl has no detail to
  // write.
  char errors[CURL_ERROR_SIZE] = {};
  const std::string scheme = settings.Security == TMailSecurity::TLS ? "smtps://" : "smtp://";
  const std::string url = scheme + settings.Host + ":" + std::to_string(settings.Port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
  // Keeps libcurl from using signals for its timeouts, which matters when mail is sent from a
  // thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  // Seconds for the whole transfer, connecting included.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host connected to.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // CURLUSESSL_ALL makes the transfer fail if the server offers no STARTTLS, instead of carrying
  // on unencrypted.
  if (settings.Security == TMailSecurity::StartTLS) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!settings.CAFile.empty()) {
    // The setting's CA besides the system's store.
    curl_easy_setopt(c, CURLOPT_CAINFO, settings.CAFile.c_str());
    struct stat st {};
    // CAINFO takes the place of the default bundle, so the system's directory has to be named as
    // well.
    if (stat("/etc/ssl/certs", &st) == 0) curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  // Without TLS no login is sent: the password would cross the network readable by anyone.
  if (settings.Security != TMailSecurity::None && !settings.User.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.User.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.Password.c_str());
  }
  const std::string from = "<" + settings.Sender + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  std::unique_ptr<curl_slist, TCurlDeleter> recipients;
  for (const auto* list : {&message.To, &message.Cc}) {
    // The list is released before appending because curl_slist_append hands back the same head;
    // reset on a pointer still owned would free the list in use. These are the envelope's
    // recipients, so Cc addresses get the mail as well as appearing in the header.
    for (const std::string& a : *list) recipients.reset(curl_slist_append(recipients.release(), ("<" + a + ">").c_str()));
  }
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());

  std::unique_ptr<curl_slist, TCurlDeleter> headers;
  auto header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  header("Date: " + MailDate());
  header("Message-ID: " + MessageId(settings.Sender));
  header("From: " + settings.Sender);
  header("To: " + JoinAddresses(message.To));
  if (!message.Cc.empty()) header("Cc: " + JoinAddresses(message.Cc));
  header("Subject: " + EncodeMailHeaderText(message.Subject));
  // libcurl does not copy the list, so headers, like recipients, must live until the transfer is
  // over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, TCurlDeleter> mime(curl_mime_init(c));
  curl_mimepart* text = curl_mime_addpart(mime.get());
  const std::string body = WithCrLf(message.Body);
  curl_mime_data(text, body.data(), body.size());
  curl_mime_type(text, "text/plain; charset=UTF-8");
  curl_mime_encoder(text, "quoted-printable");
  curl_mimepart* pdf = curl_mime_addpart(mime.get());
  // The size is passed explicitly because the PDF's bytes may contain NULs.
  curl_mime_data(pdf, message.Attachment.data(), message.Attachment.size());
  curl_mime_type(pdf, "application/pdf");
  curl_mime_filename(pdf, SafeFileName(message.AttachmentName).c_str());
  curl_mime_encoder(pdf, "base64");
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  // Progress reporting is off by default, and CancelCheck would then not be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CancelCheck);
  // The cast just fits the option's untyped pointer; CancelCheck reads the flag and does not write
  // it.
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancelled));

  const CURLcode result = curl_easy_perform(c);
  if (result == CURLE_OK) return {};
  if (result == CURLE_ABORTED_BY_CALLBACK) return "Cancelled";
  long reply = 0;
  // The reply stays 0 when the server never answered, and the code is then left out of the text.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  std::string reason;
  if (result == CURLE_LOGIN_DENIED) {
    reason = "The mail server refused the login";
  } else {
    reason = std::string("The mail could not be sent: ") + curl_easy_strerror(result);
    if (errors[0] != '\0') reason += std::string(" (") + errors + ")";
  }
  if (reply > 0) reason += " [server reply " + std::to_string(reply) + "]";
  return Scrub(reason, settings.Password);
}

}  // namespace norvex
