// Messages in eml form parsed with GMime: headers with encoded words in any
// charset, nested multiparts, base64 and quoted-printable bodies, RFC 2231
// file names. Every text leaves here as valid UTF-8.
#include <errno.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/mailsvc/audit.h"

namespace brevantserver {
namespace audit {
namespace mail {
namespace {

// Parts nested deeper than this are not looked into: a hostile message may
// nest thousands of multiparts.
constexpr int kMaxDepth = 64;

// Owns one reference of a GObject.
template <typename T>
class Ref {
 public:
  // Takes over the reference it is given without adding one, so it is used only on objects this
  // code owns, such as those returned by the new and construct calls. Copying is deleted, so the
  // reference is dropped once.
  explicit Ref(T* object) : object_(object) {}
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

// Runs g_mime_init on the first Read only; later calls find the flag set.
void InitGMime() {
  static bool initialised = false;
  if (!initialised) {
    g_mime_init();
    initialised = true;
  }
}

std::string Utf8(const char* text) {
  // A null text becomes empty. g_utf8_make_valid replaces invalid sequences, so the result is
  // always valid UTF-8.
  if (!text) return "";
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string result = valid;
  g_free(valid);
  return result;
}

// Takes a g_malloc'ed text.
std::string TakeUtf8(char* text) {
  // Used for GMime and GLib calls that return newly allocated strings. The text is freed after the
  // copy, so the caller must not use it afterwards.
  std::string result = Utf8(text);
  g_free(text);
  return result;
}

void AddMailboxes(InternetAddressList* list, std::vector<record::Address>* out, int depth) {
  // Groups are flattened into their member mailboxes by recursion, and depth stops this at the
  // same limit as the part walk.
  if (!list || depth > kMaxDepth) return;
  int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      AddMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out, depth + 1);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      out->push_back({Utf8(internet_address_get_name(address)),
                      Utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))});
    }
  }
}

std::string ContentTypeOf(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  // A missing content type falls back to application/octet-stream. Lowercasing lets Walk's
  // text/plain and text/html comparisons match any case.
  if (!type) return "application/octet-stream";
  std::string text = TakeUtf8(g_mime_content_type_get_mime_type(type));
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

// The decoded bytes of a leaf part.
std::string DecodedContent(GMimePart* part) {
  // The data wrapper decodes the transfer encoding, such as base64 or quoted-printable, while
  // writing. The memory stream owns the byte array, so the bytes are copied before the Ref drops
  // the stream. A missing wrapper or a failed write gives an empty result.
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (!wrapper) return "";
  Ref<GMimeStream> memory(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(wrapper, memory.get()) < 0) return "";
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// A forwarded message as its eml text.
std::string MessageText(GMimeMessagePart* part) {
  GMimeMessage* message = g_mime_message_part_get_message(part);
  if (!message) return "";
  Ref<GMimeStream> memory(g_mime_stream_mem_new());
  // The embedded message is written with default format options (nullptr).
  if (g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, memory.get()) < 0) return "";
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string FileNameOf(GMimeObject* object) {
  const char* name = nullptr;
  // Leaf parts use GMime's own file-name lookup. Other objects check the disposition filename
  // first, then the content type's name parameter.
  if (GMIME_IS_PART(object)) {
    name = g_mime_part_get_filename(GMIME_PART(object));
  } else {
    name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name) name = g_mime_object_get_content_type_parameter(object, "name");
  }
  return Utf8(name);
}

bool IsAttachment(GMimeObject* object) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return disposition && g_mime_content_disposition_is_attachment(disposition);
}

// The parser takes any "name: value" lines for headers; a message has at
// least one of these.
bool HasMessageHeader(GMimeObject* message) {
  static const char* const kHeaders[] = {"From",    "Sender",       "To",       "Cc",         "Subject",
                                         "Date",    "Message-ID",   "Received", "Return-Path", "MIME-Version"};
  // One of these headers is enough; Read rejects text that has none of them as not a message.
  GMimeHeaderList* headers = g_mime_object_get_header_list(message);
  for (const char* name : kHeaders) {
    if (g_mime_header_list_contains(headers, name)) return true;
  }
  return false;
}

void Append(std::string* body, const std::string& text) {
  // Joins several body parts of one kind with a newline, adding no separator when either side is
  // empty.
  if (!body->empty() && !text.empty()) *body += "\n";
  *body += text;
}

void Walk(GMimeObject* object, record::Mail* mail, int depth) {
  // Multiparts are descended into, and objects deeper than kMaxDepth are dropped silently.
  // Embedded messages become attachments holding their full eml text. Inline, unnamed text/plain
  // and text/html parts join the bodies. Every other leaf becomes an attachment with its decoded
  // bytes, including named text, attachment-disposed text and other text types.
  if (!object || depth > kMaxDepth) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) Walk(g_mime_multipart_get_part(multipart, i), mail, depth + 1);
    return;
  }
  std::string type = ContentTypeOf(object);
  std::string name = FileNameOf(object);
  if (GMIME_IS_MESSAGE_PART(object)) {
    mail->attachments.push_back({name, type, MessageText(GMIME_MESSAGE_PART(object))});
    return;
  }
  if (!GMIME_IS_PART(object)) return;
  // A text part counts as body only when it is not marked as an attachment and has no file name.
  bool body_text = GMIME_IS_TEXT_PART(object) && !IsAttachment(object) && name.empty();
  if (body_text && (type == "text/plain" || type == "text/html")) {
    std::string text = TakeUtf8(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
    Append(type == "text/plain" ? &mail->text : &mail->html, text);
    return;
  }
  mail->attachments.push_back({name, type, DecodedContent(GMIME_PART(object))});
}

}  // namespace

record::Mail EmlReader::Read(const std::string& path) {
  InitGMime();
  // Non-blocking, so that a FIFO at the path cannot hold the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EmlReadError(path + ": " + strerror(errno));
  struct stat st;
  // Directories, devices and other non-regular files are refused before GMime reads them. The fd
  // is closed by hand here because no stream owns it yet.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw EmlReadError(path + ": not a regular file");
  }
  Ref<GMimeStream> stream(g_mime_stream_fs_new(fd));  // owns fd now
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  // Parses a single message rather than an mbox.
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // Construction may return null on unparsable input, and that case and a header-less result both
  // throw.
  if (!message.get() || !HasMessageHeader(GMIME_OBJECT(message.get()))) {
    throw EmlReadError(path + ": not a message");
  }

  record::Mail mail;
  GMimeMessage* m = message.get();
  mail.subject = Utf8(g_mime_message_get_subject(m));
  AddMailboxes(g_mime_message_get_from(m), &mail.from, 0);
  AddMailboxes(g_mime_message_get_to(m), &mail.to, 0);
  AddMailboxes(g_mime_message_get_cc(m), &mail.cc, 0);
  // The date is only set when the message has one, formatted as date T time with a colon inside
  // the zone offset.
  if (GDateTime* date = g_mime_message_get_date(m)) mail.date = TakeUtf8(g_date_time_format(date, "%Y-%m-%dT%H:%M:%S%:z"));
  mail.messageId = Utf8(g_mime_message_get_message_id(m));
  // The body walk starts at the top MIME part at depth 0, like the mailbox lists above.
  Walk(g_mime_message_get_mime_part(m), &mail, 0);
  return mail;
}

}  // namespace mail
}  // namespace audit
}  // namespace brevantserver
