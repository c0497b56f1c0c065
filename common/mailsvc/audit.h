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

// One attachment of a message: every part that is not the message's text or
// HTML body (named files, inline images, forwarded messages).
struct Attachment {
  std::string fileName;     // as the message names it (decoded); may hold any
                            // text, "..", "/" and control characters included
  std::string contentType;  // "type/subtype", lower case
  std::string content;      // decoded bytes
};

// A mailbox of an address header.
struct Address {
  std::string name;     // display name, decoded; may be empty
  std::string address;  // "local@domain"
};

// A parsed message. A default-made Mail is the empty message. Texts are UTF-8.
class Mail {
 public:
  std::string subject;     // decoded
  std::vector<Address> from, to, cc;
  std::string date;        // ISO 8601 with the sender's offset; empty when absent
  std::string messageId;   // without angle brackets
  std::string text;        // the plain-text body
  std::string html;        // the HTML body
  std::vector<Attachment> attachments;  // in message order

  // The message as a JSON object for the audit pages:
  //   {"subject": "...", "from": [{"name": "...", "address": "..."}], "to": [...],
  //    "cc": [...], "date": "...", "message_id": "...", "text": "...", "html": "...",
  //    "attachments": [{"name": "...", "content_type": "...", "size": 1234}]}
  Json::Value ToJson() const;
};

// One row of the search-task database.
struct SearchTask {
  int id = 0;                           // the task id
  int pid = 0;                          // the search's process, 0 when none
  unsigned long long startTime = 0;     // that process's start time (clock ticks
                                        // since boot), 0 when not recorded
  std::string state;                    // "running", "stopped" or "done"
};

}  // namespace record

namespace mail {

// The file could not be read as a message.
class EmlReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EmlReader {
 public:
  // Parses the message file at `path`. Throws EmlReadError when the file
  // cannot be opened, is not a regular file, or holds no message.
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

 private:
  int code_;
};

// Writes `content` to a new file at `path` (mode 0600). The file must not
// exist: a file or a symbolic link already at `path` is neither replaced nor
// followed. Throws FileSystemError when the file cannot be made or written
// (a file it made and could not write whole is removed).
void WriteFileContent(const std::string& path, const std::string& content);
// True when something exists at `path`.
bool Exist(const std::string& path);
// The running program's name.
std::string GetProcessName();

}  // namespace sdk

namespace path {

// Path of the search-task database:
// "/var/packages/Brevant-Server/target/var/audit/search_task.db".
std::string SearchTaskDB();

// The program every audit search runs as:
// "/var/packages/Brevant-Server/target/bin/audit_search". A task's process is
// only ever signalled while it is still this program.
std::string SearchProgram();

}  // namespace path

namespace db {

// Filter, order and paging of a listing; a default-made one selects every
// row.
struct ListModifier {};

// The database of audit search tasks: the SQLite table
//   search_task(id INTEGER PRIMARY KEY, pid INTEGER, start_time INTEGER,
//               state TEXT)
// written by the audit back end when it starts a search.
class SearchTaskDB {
 public:
  // Opens the database file at `path`, which must exist. Throws
  // std::runtime_error when it cannot be opened.
  explicit SearchTaskDB(const std::string& path);
  ~SearchTaskDB();
  SearchTaskDB(const SearchTaskDB&) = delete;
  SearchTaskDB& operator=(const SearchTaskDB&) = delete;

  // Every task that `modifier` selects, by id. Throws std::runtime_error when
  // the database cannot be read.
  std::vector<record::SearchTask> List(const ListModifier& modifier);
  // The task `id`; false when there is none. Throws std::runtime_error when
  // the database cannot be read.
  bool Find(int id, record::SearchTask* task);
  // Sets the task's state. Throws std::runtime_error on failure.
  void SetState(int id, const std::string& state);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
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
  // another process: a running task's process gets SIGTERM (SIGKILL after
  // 5 s), but only while it is still the search program that started at the
  // recorded time; the task is then marked "stopped". A task that is not
  // running is left as it is. Throws std::runtime_error when there is no such
  // task, the process cannot be signalled or does not end, or the database
  // fails.
  static void Stop(int id);
};

}  // namespace control

}  // namespace audit
}  // namespace brevantserver
