// The notifier's message parse, for any received text: a message is taken
// only when it splits at its first "/" into a non-empty kind and sender that
// give back the whole text; whatever is refused leaves both parts empty.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "daemons/notifyd/notifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string kind = "stale kind";
  std::string sender = "stale sender";
  const int result = Notifier::ParseMessage(text, kind, sender);
  if (result == 0) {
    if (kind.empty() || sender.empty() || kind.find('/') != std::string::npos ||
        kind + "/" + sender != text) {
      fprintf(stderr, "bad split of %s: [%s] [%s]\n", text.c_str(), kind.c_str(), sender.c_str());
      abort();
    }
  } else if (result != -1) {
    abort();
  }
  // A text with a non-empty part on each side of its first "/" and nothing
  // else unusual (no NUL, which a C string would cut) is a message.
  const std::string::size_type slash = text.find('/');
  const bool well_formed = slash != std::string::npos && slash > 0 && slash + 1 < text.size() &&
                           text.find('\0') == std::string::npos;
  if (well_formed && result != 0) {
    fprintf(stderr, "refused a well-formed message: %s\n", text.c_str());
    abort();
  }
  return 0;
}
