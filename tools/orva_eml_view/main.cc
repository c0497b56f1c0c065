// orva_eml_view: shows an archived message file (eml) as JSON and, on
// request, writes its attachments into a folder.
//
// Command line: orva_eml_view -f EML_FILE [--extract [--hdd]]
//   -f EML_FILE  the message to show
//   --extract    also write every attachment, as "/tmp/<name>"
//   --hdd        write them under "/volume1/" instead
// Output: the message as one line of JSON on standard output (the empty
// message's when the file cannot be read: the error's type and text go to
// standard error); "extract <name>" or "skip <name>" on standard error for
// each attachment, and a file-system error's text when one cannot be written.
// Only a plain name is written: one holding "..", "/" or a control
// character, or empty, is skipped. An attachment never replaces a file or
// follows a link at its name.
// Exit status: 0 once the options are accepted; 255 for a bad command line
// (the usage text on standard error).
#include <cxxabi.h>
#include <getopt.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include "common/mailsvc/audit.h"

namespace {

using brevantserver::audit::record::Attachment;
using brevantserver::audit::record::Mail;
using brevantserver::audit::sdk::FileSystemError;

const char kDefaultFolder[] = "/tmp/";
const char kHddFolder[] = "/volume1/";

void usage() {
  std::cerr << "show eml content / extract attachment to /tmp or /volume1\n"
               "Usage: orva_eml_view -f [eml_file_path] --extract [extract attachments] -hdd [extract to /volume1]\n";
}

// The name of an exception's class, e.g.
// "brevantserver::audit::mail::EmlReadError".
std::string typeName(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : typeid(e).name();
}

std::string fileSystemErrorText(const FileSystemError& e) {
  static const char* const kNames[] = {"Failed to Copy",
                                       "Failed to CopyFile",
                                       "Get FileSize failed",
                                       "IO Failed",
                                       "IO NotGood",
                                       "MkDir failed",
                                       "No available temp file path",
                                       "No such file or directory",
                                       "Can't resolve real path",
                                       "RemoveAll failed",
                                       "Rename failed",
                                       "Rename(by copying) failed while copying",
                                       "Rename(by copying) failed while deleting",
                                       "Get FileSystem Status failed",
                                       "Get unique path failed",
                                       "Failed to write content to the file",
                                       "ofsteam is not good while writing content to the file"};
  int code = e.code();
  std::string name = code >= 0 && code <= 16 ? kNames[code] : "Unknown FileSystemError";
  return name + ": [" + e.what() + "]";
}

// True for a name that is written directly under the chosen folder: no
// "..", no "/", no control character, not empty.
bool plainName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return name != ".";
}

// A name as it is shown on standard error: control characters as \xNN, so a
// hostile name cannot drive the reader's terminal.
std::string shown(const std::string& name) {
  std::string text;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

void extractAttachments(const Mail& mail, const std::string& folder) {
  for (const Attachment& attachment : mail.attachments) {
    if (!plainName(attachment.fileName)) {
      std::cerr << "skip " << shown(attachment.fileName) << "\n";
      continue;
    }
    std::cerr << "extract " << attachment.fileName << "\n";
    try {
      brevantserver::audit::sdk::WriteFileContent(folder + attachment.fileName, attachment.content);
    } catch (const FileSystemError& e) {
      std::cerr << fileSystemErrorText(e) << "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::string folder = kDefaultFolder;
  int extract = 0, hdd = 0;
  const struct option long_options[] = {
      {"extract", no_argument, &extract, 1}, {"hdd", no_argument, &hdd, 1}, {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the usage text says it all
  int option;
  while ((option = getopt_long(argc, argv, "f:", long_options, nullptr)) != -1) {
    if (option == 'f') {
      path = optarg;
    } else if (option != 0) {
      usage();
      return -1;
    }
  }
  if (path.empty()) {
    usage();
    return -1;
  }
  if (hdd) folder = kHddFolder;

  Mail mail;
  try {
    mail = brevantserver::audit::mail::EmlReader::Read(path);
  } catch (const std::runtime_error& e) {
    std::cerr << typeName(e) << "\n" << e.what() << "\n";
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  std::cout << Json::writeString(writer, mail.ToJson()) << std::endl;
  if (extract) extractAttachments(mail, folder);
  return 0;
}
