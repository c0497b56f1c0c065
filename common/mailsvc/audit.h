// The mail audit component of the mail-service library: archived messages
// in eml form, and the audit searches that run over them.
#pragma once

#include <jsoncpp/json/json.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevantserver {
namespace audit {

namespace record {

// One attachment of a message.
struct Attachment {
  std::string fileName;  // as the message names it; may hold any text, ".." included
  std::string content;   // decoded bytes
};

// A parsed message. A default-made Mail is the empty message.
class Mail {
 public:
  std::vector<Attachment> attachments;  // in message order

  // The message as a JSON object for the audit pages.
  Json::Value ToJson() const;
};

// One row of the search-task database.
struct SearchTask {
  int id = 0;  // the task id
};

}  // namespace record

namespace mail {

class EmlReader {
 public:
  // Parses the message file at `path`. Throws std::runtime_error (or a
  // class derived from it) when the file cannot be read or parsed.
  static record::Mail Read(const std::string& path);
};

}  // namespace mail

namespace sdk {

// Codes of FileSystemError; each names the step that failed.
enum FileSystemErrorCode {
  FS_ERROR_COPY = 0,
  FS_ERROR_COPY_FILE = 1,
  FS_ERROR_FILE_SIZE = 2,
  FS_ERROR_IO = 3,
  FS_ERROR_IO_NOT_GOOD = 4,
  FS_ERROR_MKDIR = 5,
  FS_ERROR_NO_TEMP_PATH = 6,
  FS_ERROR_NO_SUCH_FILE = 7,
  FS_ERROR_REAL_PATH = 8,
  FS_ERROR_REMOVE_ALL = 9,
  FS_ERROR_RENAME = 10,
  FS_ERROR_RENAME_COPY = 11,
  FS_ERROR_RENAME_DELETE = 12,
  FS_ERROR_STATUS = 13,
  FS_ERROR_UNIQUE_PATH = 14,
  FS_ERROR_WRITE_CONTENT = 15,
  FS_ERROR_OFSTREAM_NOT_GOOD = 16,
};

// The component's file-system failure: a code (a FileSystemErrorCode) and
// a message text (what()).
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(int code, const std::string& message);
  int code() const;
};

// Writes `content` to a new file at `path`. Throws FileSystemError when the
// file cannot be made or written.
void WriteFileContent(const std::string& path, const std::string& content);
// True when something exists at `path`.
bool Exist(const std::string& path);
// The running program's name.
std::string GetProcessName();

}  // namespace sdk

namespace path {

// Path of the search-task database.
std::string SearchTaskDB();

}  // namespace path

namespace db {

// Filter, order and paging of a listing; a default-made one selects every
// row.
struct ListModifier {};

// The database of audit search tasks.
class SearchTaskDB {
 public:
  // Every task that `modifier` selects. Throws std::runtime_error when the
  // database cannot be read.
  std::vector<record::SearchTask> List(const ListModifier& modifier);
};

// Opens the audit databases.
class Provider {
 public:
  // The process-wide provider; owned by the component.
  static Provider& Instance();
  // Opens the database of type DB; the caller owns the result. Throws
  // std::runtime_error when the database cannot be opened.
  template <typename DB>
  std::unique_ptr<DB> Get();
};

template <>
std::unique_ptr<SearchTaskDB> Provider::Get<SearchTaskDB>();

}  // namespace db

namespace control {

class SearchTaskControl {
 public:
  // Stops the audit search task `id`, also while its search runs in
  // another process. Throws std::runtime_error on failure.
  static void Stop(int id);
};

}  // namespace control

}  // namespace audit
}  // namespace brevantserver
