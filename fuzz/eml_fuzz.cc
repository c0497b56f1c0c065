// The eml viewer's parse-and-print path: any bytes as a message file, read
// with EmlReader and printed as the viewer prints it. Nothing may crash,
// hang or leak, and what is printed must be JSON that reads back to the
// same value (every text valid UTF-8).
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/mailsvc/audit.h"

namespace {

// One scratch file for every input of this process.
const std::string& ScratchPath() {
  static std::string path = [] {
    char pattern[] = "/tmp/eml_fuzz_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) abort();
    close(fd);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);

  brevantserver::audit::record::Mail mail;
  try {
    mail = brevantserver::audit::mail::EmlReader::Read(path);
  } catch (const brevantserver::audit::mail::EmlReadError&) {
    // Not a message: the viewer prints the empty record.
  }
  Json::Value json = mail.ToJson();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  std::string text = Json::writeString(writer, json);

  Json::Value again;
  Json::CharReaderBuilder reader_builder;
  reader_builder["failIfExtra"] = true;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
  // Numbers read back with another integer type, so the comparison is of
  // the printed texts.
  if (!reader->parse(text.data(), text.data() + text.size(), &again, &errors) ||
      Json::writeString(writer, again) != text) {
    fprintf(stderr, "printed JSON does not read back: %s\n%s\n", errors.c_str(), text.c_str());
    abort();
  }
  if (json["attachments"].size() != mail.attachments.size()) abort();
  return 0;
}
