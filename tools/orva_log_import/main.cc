// orva_log_import: loads plain-text log files (one JSON object per line) into
// a log database of one type.
//
//   orva_log_import [-d DIRECTORY_PATH] {-t mail | security} FILE...
//
// Without -d the lines go into the working database
// "<log folder>/convert_tmp_<type>_log.db", the rows of the type's main
// database are appended to it, the indexes are rebuilt and the result is
// copied over the main database under the type's lock. With -d the lines go
// into "<DIRECTORY_PATH>/<type>_log.db" and the main database is left alone.
// Progress is written to "<log folder>/convert_tmp/progress" ("2 N / TOTAL"
// while loading, "3" when every file is loaded).
//
// Exit status: 0 on success; 255 for a bad command line (after the usage
// text) or a failed run ("log convert fail!" in the log).
//
// Each file is loaded in one transaction. A line that is not JSON stops the
// run; a row that cannot be inserted is logged with its statement and
// skipped. A working database left by an earlier default-mode run is removed
// first, so its rows never reach the main database twice. A -d destination
// that existed before the run is loaded through a private copy that replaces
// it only when the run succeeds; a failed run leaves it as it was and removes
// only what the run created.
#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/log_db_file.h"
#include "common/log_line.h"
#include "common/mailsvc/account.h"
#include "common/mailsvc/dbhandler.h"
#include "common/mailsvc/fileutil.h"
#include "common/orva_log.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/orva_file.h"
#include "common/tool_frame.h"
#include "tools/orva_log_import/log_row.h"

namespace {

constexpr int kMaxFiles = 30;
constexpr int kProgressEvery = 1000;
const char kProgressFile[] = LOG_DB_DIR "/" LOG_IMPORT_PROGRESS_FILE_NAME;
const char kWorkDBPrefix[] = LOG_DB_DIR LOG_IMPORT_WORK_DB_PREFIX;
// What the connection does around the statements. Loading needs no syncs:
// a failed run removes what it loaded. The index builds sort on this thread
// in runs of 512 KiB, which stay in the processor's caches: larger runs cost
// more CPU, and helper threads save a few percent of the time for about half
// as much CPU again, taken from the mail service beside it. A -d database is the
// run's result, so its index builds sync it (synchronous=FULL again); the
// default mode's working database is only read by the next step of the run,
// which syncs the copy it makes of it, and a leftover is removed by the next
// run, so it is never synced.
const char kLoadTuning[] = "PRAGMA main.synchronous=OFF;";
const char kIndexBuildTuning[] = "PRAGMA main.cache_size=-512;";
const char kDestinationFinishTuning[] = "PRAGMA main.synchronous=FULL;";

struct LogImportOptions {
  std::string destination_directory;
  bool type_given = false;
  int type = LOG_DB_MAIL;
  char** files = nullptr;
  int file_count = 0;
};

LogImportOptions g_options;

void PrintUsage() {
  OLIBCCopyright();
  printf("Orvanta BrevantServer Log Database Generating Tool\n");
  printf("A command line tool to generate log database from plain-text Files. At most 30 files a time.\n");
  printf("Usage: orva_log_import [-d DIRECTORY_PATH] {-t mail | security} FILE...\n");
  printf("Available command: \n");
  printf("\t-d DIRECTORY_PATH\n");
  printf("\t-h\n");
}

std::string getLogDBName(int type) {
  if (type == LOG_DB_MAIL) return MAIL_LOG_DB_NAME;
  if (type == LOG_DB_SECURITY) return SECURITY_LOG_DB_NAME;
  MAILLOG(LOG_ERROR_LEVEL, "Wrong DB type");
  return "";
}

std::string getLogDBLockFile(int type) {
  std::string lock_file = getLogDBLockFilePath(type);
  if (lock_file.empty()) MAILLOG(LOG_ERROR_LEVEL, "Wrong DB type");
  return lock_file;
}

std::string MainDBPath(int type) {
  return std::string(LOG_DB_DIR) + (type == LOG_DB_MAIL ? "/" MAIL_LOG_MAIN_DB_NAME
                                                        : "/" SECURITY_LOG_MAIN_DB_NAME);
}

int dropLogDBIndexes(DBHandler* handler) {
  std::string drop_set = getLogDBImportDropSet(g_options.type);
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "DB connect error");
    return -1;
  }
  if (handler->ExecCmd(drop_set) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error when dropping index");
    return -1;
  }
  return 0;
}

int createLogDBIndexes(DBHandler* handler) {
  std::string rebuild_set = getLogDBRebuildIndexSet(g_options.type);
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "DB connect error");
    return -1;
  }
  if (handler->ExecCmd(rebuild_set) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error when creating index");
    return -1;
  }
  return 0;
}

// Inserts one row through the prepared statement of the handler's
// connection. A row the statement cannot take is run once more as its own
// INSERT text, whose result decides: a failure is then logged by the handler
// with SQLite's reason and here with the whole statement.
int InsertLogRow(DBHandler* handler, LogRowStatement* insert, const LogRow& row) {
  if (insert->Insert(row) == SQLITE_DONE) return 0;
  std::string cmd = LogRowInsertText(row);
  if (handler->ExecCmd(cmd) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Data insert error, cmd: %s", cmd.c_str());
    return -1;
  }
  return 0;
}

int insertMailLogRow(DBHandler* handler, LogRowStatement* insert, const LogRow& row) {
  return InsertLogRow(handler, insert, row);
}

int insertSecurityLogRow(DBHandler* handler, LogRowStatement* insert, const LogRow& row) {
  return InsertLogRow(handler, insert, row);
}

// The summed line counts of the files from "/usr/bin/wc -l"; -1 when a count
// cannot be had or the total leaves the signed 32-bit range.
int CountLines() {
  long long total = 0;
  for (int i = 0; i < g_options.file_count; ++i) {
    FILE* pipe = OLIBCPopen("/usr/bin/wc", "r", "-l", "--", g_options.files[i], nullptr);
    if (!pipe) return -1;
    char line[1024];
    bool got = fgets(line, sizeof(line), pipe) != nullptr;
    OLIBCPclose(pipe);
    if (!got) return -1;
    total += strtoll(line, nullptr, 10);
    if (total < 0 || total > INT_MAX) return -1;
  }
  return static_cast<int>(total);
}

void WriteProgress(FILE* progress, int done, int total, bool flush) {
  if (!progress) return;
  rewind(progress);
  fprintf(progress, "2 %d / %d", done, total);
  if (flush) fflush(progress);
}

// Loads one file inside one transaction. *loaded counts the lines of the
// whole run. 0, or -1 (logged).
int LoadFile(const char* file, DBHandler* handler, LogRowStatement* insert, LogRow* row,
             int* loaded, int total) {
  FILE* input = fopen(file, "r");
  FILE* progress = CreateFileAnew(kProgressFile);
  int result = -1;
  char* line = nullptr;
  size_t capacity = 0;
  if (!input) {
    MAILLOG(LOG_ERROR_LEVEL, "Cannot open input file: %s", file);
  } else if (handler->ExecCmd("BEGIN TRANSACTION;") != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Encounter error when begin transaction");
  } else {
    result = 0;
    ssize_t size;
    while ((size = getline(&line, &capacity, input)) >= 0) {
      if (size > 0 && line[size - 1] == '\n') --size;
      if (ParseLogLine(line, static_cast<size_t>(size), row) != 0) {
        // The transaction stays open; the caller removes the database.
        MAILLOG(LOG_ERROR_LEVEL, "Data parse error in file: %s, %.*s", file, static_cast<int>(size),
                line);
        result = -1;
        break;
      }
      if (g_options.type == LOG_DB_MAIL) {
        insertMailLogRow(handler, insert, *row);
      } else {
        insertSecurityLogRow(handler, insert, *row);
      }
      if (++*loaded % kProgressEvery == 0) WriteProgress(progress, *loaded, total, false);
    }
    if (result == 0) {
      WriteProgress(progress, *loaded, total, true);
      if (handler->ExecCmd("END TRANSACTION;") != 0) {
        MAILLOG(LOG_ERROR_LEVEL, "Encounter error when end transaction");
        result = -1;
      }
    }
  }
  free(line);
  if (input) fclose(input);
  if (progress) fclose(progress);
  return result;
}

// Appends every row of the main database to the working database and keeps
// the main database's header word (the rotation's record of its last move).
int MergeMainDB(DBHandler* handler, const std::string& main_db) {
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "DB connect error");
    return -1;
  }
  char attach[1024];
  sqlite3_snprintf(sizeof(attach), attach, "ATTACH DATABASE \"%q\" AS mainDB;", main_db.c_str());
  SQLCmd cmds;
  cmds += attach;
  cmds += g_options.type == LOG_DB_MAIL
              ? "INSERT INTO main.mail_log_table SELECT * FROM mainDB.mail_log_table;"
              : "INSERT INTO main.security_log_table SELECT * FROM mainDB.security_log_table;";
  if (handler->exeCmds(cmds, false) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to copy data from main log DB");
    return -1;
  }
  long long version = readLogDBUserVersion(main_db);
  if (version < 0 ||
      handler->ExecCmd("PRAGMA main.user_version=" + std::to_string(version) + ";") != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to copy data from main log DB");
    return -1;
  }
  return 0;
}

// Copies a database file whole (a journal left beside the source is rolled
// back first by opening it). 0, or -1 (logged).
int CopyDBFile(const std::string& source, const std::string& target, bool keep_owner) {
  if (readLogDBUserVersion(source) < 0) return -1;
  ORVA_COPY_OPTIONS options = {};
  options.overwrite = 1;
  options.keep_target_owner = keep_owner ? 1 : 0;
  options.sync_folder = 1;
  options.regular_source = 1;
  return ORVACopyFileI(source.c_str(), target.c_str(), &options, -1, 0) < 0 ? -1 : 0;
}

// Where the run loads its rows.
struct WorkDB {
  std::string path;         // the database the lines go into
  std::string destination;  // -d: the file that gets the result; else empty
  bool created = false;     // the run made path (it is removed on failure)
};

// Step 2 and the start of step 3: decides the working database. 0, or -1
// (logged) when the -d directory is missing.
int ChooseWorkDB(const std::string& db_name, WorkDB* work) {
  if (g_options.destination_directory.empty()) {
    work->path = kWorkDBPrefix + db_name;
    work->created = true;
    return 0;
  }
  if (!brsDirectoryExist(g_options.destination_directory)) {
    MAILLOG(LOG_ERROR_LEVEL, "Specified destination directory does not exist");
    return -1;
  }
  work->destination = g_options.destination_directory + "/" + db_name;
  work->path = work->destination;
  work->created = true;
  if (OLIBCFileExist(work->destination.c_str())) {
    // A database that is already there is loaded through a private copy.
    work->path = g_options.destination_directory + "/.import_" + db_name;
  }
  return 0;
}

int convertLogFiles(char** /*files*/) {
  const int type = g_options.type;
  std::unique_ptr<DBHandler> handler;
  LogRowStatement insert;
  LogRow row;
  WorkDB work;
  bool reached_db = false;
  FILE* done_progress = nullptr;
  int lock_fd = -1;
  int result = -1;
  int total = 0;
  int loaded = 0;

  std::string db_name = getLogDBName(type);
  std::string lock_file = getLogDBLockFile(type);
  if (db_name.empty() || lock_file.empty()) goto cleanup;
  if (ChooseWorkDB(db_name, &work) != 0) goto cleanup;

  reached_db = true;
  if (work.destination.empty()) {
    // Rows of an earlier run's working database are in the main database
    // already (or belong to a failed run): start from an empty one.
    if (removeLogDBFile(work.path) != 0) goto cleanup;
  } else if (work.path != work.destination) {
    // A private copy (and journal) left by a killed run is stale.
    if (removeLogDBFile(work.path) != 0 || CopyDBFile(work.destination, work.path, false) != 0) {
      goto cleanup;
    }
  }
  handler.reset(new DBHandler(work.path, getLogDBCreateScript(type)));
  if (handler->connect() != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "Create destination DB fail");
    MAILLOG(LOG_ERROR_LEVEL, "Fail to get destDB");
    goto cleanup;
  }
  handler->ExecCmd(kLoadTuning);
  if (dropLogDBIndexes(handler.get()) != 0) goto cleanup;

  total = CountLines();
  if (total < 0) goto cleanup;

  InitLogRow(type, &row);
  // A statement that cannot be prepared (a destination without the table)
  // sends every row through its INSERT text, which fails, logged and skipped
  // like any failed insert.
  insert.Prepare(handler->getDB(), type);
  for (int i = 0; i < g_options.file_count; ++i) {
    if (LoadFile(g_options.files[i], handler.get(), &insert, &row, &loaded, total) != 0) {
      goto cleanup;
    }
  }
  insert.Finalize();
  handler->ExecCmd(kIndexBuildTuning);
  if (!work.destination.empty()) handler->ExecCmd(kDestinationFinishTuning);

  done_progress = CreateFileAnew(kProgressFile);
  if (done_progress) {
    fputs("3", done_progress);
    fflush(done_progress);
  }

  if (!work.destination.empty()) {
    if (createLogDBIndexes(handler.get()) != 0) goto cleanup;
  } else {
    if (!LOCK_LOG_DB(type, &lock_fd, "fail to get file lock for log database.")) goto cleanup;
    std::string main_db = MainDBPath(type);
    if (OLIBCFileExist(main_db.c_str()) && MergeMainDB(handler.get(), main_db) != 0) goto cleanup;
    if (createLogDBIndexes(handler.get()) != 0) goto cleanup;
    ORVA_COPY_OPTIONS options = {};
    options.overwrite = 1;
    options.keep_target_owner = 1;
    options.sync_folder = 1;
    options.regular_source = 1;
    if (ORVACopyFileI(work.path.c_str(), main_db.c_str(), &options, -1, 0) < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "fail to overwrite main log DB");
      goto cleanup;
    }
  }

  handler->disconnect();
  handler.reset();
  if (work.path != work.destination && !work.destination.empty()) {
    if (renameTmpFileAndChmod(work.path, work.destination) != 0) goto cleanup;
    work.path = work.destination;
  }
  mailFileOwnerModeSet(work.path, "Brevant-Server", 0644);
  result = 0;

cleanup:
  if (result != 0) {
    insert.Finalize();
    if (handler) {
      handler->disconnect();
      handler.reset();
    }
    if (reached_db && work.created) removeLogDBFile(work.path);
  }
  if (done_progress) fclose(done_progress);
  if (lock_fd != -1) UNLOCK_LOG_DB(lock_fd, "fail to unlock lock of mail log database.");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int option;
  while ((option = getopt(argc, argv, "t:d:h")) != -1) {
    switch (option) {
      case 't':
        if (strcmp(optarg, "mail") == 0) {
          g_options.type = LOG_DB_MAIL;
        } else if (strcmp(optarg, "security") == 0) {
          g_options.type = LOG_DB_SECURITY;
        } else {
          PrintUsage();
          return -1;
        }
        g_options.type_given = true;
        break;
      case 'd':
        g_options.destination_directory = optarg;
        break;
      case 'h':
        PrintUsage();
        break;
      default:
        PrintUsage();
        return -1;
    }
  }
  g_options.files = argv + optind;
  g_options.file_count = argc - optind;
  if (!g_options.type_given || g_options.file_count < 1 || g_options.file_count > kMaxFiles) {
    PrintUsage();
    return -1;
  }
  if (convertLogFiles(g_options.files) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "log convert fail!");
    return -1;
  }
  return 0;
}
