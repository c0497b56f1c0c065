// orva_report_mailer: mails the daily mail-traffic report.
//
// Summarises yesterday's plain-text mail log (the live log and the rotated
// ".xz" logs changed since the start of yesterday, decompressed next to
// themselves for the run) with pflogsumm, packs the text summary into a zip
// file, renders the JSON summary as HTML with the package's PHP script, has
// the package's builder script write the e-mail around both, and hands that
// message to sendmail. Everything happens in a private work folder under
// "/tmp/brevant_server", removed at the end of every run together with the
// decompressed logs.
//
// Command line: orva_report_mailer (arguments are ignored).
// Output: nothing of its own; every message goes to the mail log. The
// programs it runs keep the tool's standard output and error: zip lists the
// file it adds ("  adding: ..."), xz and rm complain there when they fail.
// Exit status: 0 when sendmail accepted the message, 255 on any failure.
#include <unistd.h>

#include <boost/any.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/mailsvc/fileutil.h"
#include "common/mailsvc/settings.h"
#include "common/mailsvc/timeutil.h"
#include "common/orva_log.h"
#include "common/platform/olibc_file.h"
#include "common/platform/olibc_proc.h"
#include "common/platform/olibc_str.h"
#include "tools/orva_report_mailer/report_paths.h"

namespace {

const char kSummariser[] = "/var/packages/Brevant-Server/target/bin/pflogsumm.pl";
const char kPhp[] = "/bin/php";
const char kHtmlRenderer[] = "/var/packages/Brevant-Server/target/bin/brevant_server_log.php";
const char kMessageBuilder[] = "/var/packages/Brevant-Server/target/bin/gen_brevant_server_report.py";
const char kSendmail[] = "/sbin/sendmail";
const char kXz[] = "/usr/bin/xz";
const char kZip[] = "/usr/bin/zip";
const char kRm[] = "/bin/rm";
const char kCompressedSuffix[] = ".xz";
constexpr size_t kCompressedSuffixLength = sizeof(kCompressedSuffix) - 1;
constexpr long kDaySeconds = 86400;
constexpr int kCapacity = 1024;
constexpr int kEnumRegularFileNames = 130;
constexpr size_t kMailChunk = 1024;

bool EndsWith(const std::string& text, const char* suffix, size_t suffix_length) {
  return text.size() >= suffix_length &&
         text.compare(text.size() - suffix_length, suffix_length, suffix) == 0;
}

// Puts yesterday's logs on the summariser's command line (args): each
// rotated ".xz" log changed since cutoff, decompressed next to itself (its
// path also goes to decompressed, for deletion), then the live log. The
// number of logs added, or -1 (logged) when the folder cannot be listed or a
// modification time cannot be read.
int collectLogs(time_t cutoff, POLIBC_SZLIST args, POLIBC_SZLIST decompressed) {
  POLIBC_SZLIST names = OLIBCSzListAlloc(kCapacity);
  if (!names) {
    MAILLOG(LOG_ERROR_LEVEL, "out of memory");
    return -1;
  }
  if (OLIBCFileEnumDir(LOG_DB_DIR, MAIL_PLAIN_LOG_ROTATED_PREFIX, names, kEnumRegularFileNames) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "enum log fail");
    OLIBCSzListFree(names);
    return -1;
  }
  OLIBCSzListSortItems(names, 1);

  int count = 0;
  for (int i = 0; i < OLIBCSzListCount(names); ++i) {
    std::string path = LOG_DB_DIR "/" + std::string(OLIBCSzListGet(names, i));
    if (!EndsWith(path, kCompressedSuffix, kCompressedSuffixLength)) {
      MAILLOG(LOG_ERROR_LEVEL, "wrong file extension, filename %s", path.c_str());
      continue;
    }
    time_t mtime = brsGetFileMtime(path);
    if (mtime == 0) {
      MAILLOG(LOG_ERROR_LEVEL, "get file mtime error");
      count = -1;
      break;
    }
    if (mtime < cutoff) continue;
    // xz refuses to overwrite an existing decompressed copy: that copy is not
    // ours, so it is neither summarised nor deleted.
    if (OLIBCExec(kXz, "-d", "-k", path.c_str(), nullptr) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "fail to unxz: %s", path.c_str());
      continue;
    }
    std::string plain = path.substr(0, path.size() - kCompressedSuffixLength);
    OLIBCSzListPush(args, plain.c_str());
    OLIBCSzListPush(decompressed, plain.c_str());
    ++count;
  }
  OLIBCSzListFree(names);
  if (count >= 0 && OLIBCFileExist(LOG_DB_DIR "/" MAIL_PLAIN_LOG_NAME)) {
    OLIBCSzListPush(args, LOG_DB_DIR "/" MAIL_PLAIN_LOG_NAME);
    ++count;
  }
  return count;
}

// Runs the summariser over yesterday's logs: the text summary into the report
// text file, the JSON summary into the summary file. With no log at all the
// summariser is not run. 0, or -1 (logged). The decompressed logs are deleted
// before returning, whatever happened.
int exportLogAnalysis(const ReportPaths& paths) {
  time_t cutoff = getRoundTime(time(nullptr), kDaySeconds) - kDaySeconds;
  POLIBC_SZLIST args = OLIBCSzListAlloc(kCapacity);
  POLIBC_SZLIST decompressed = OLIBCSzListAlloc(kCapacity);
  FILE* summariser = nullptr;
  int result = 0;
  if (!args || !decompressed) {
    MAILLOG(LOG_ERROR_LEVEL, "out of memory");
    result = -1;
  } else {
    for (const char* arg : {kSummariser, "-d", "yesterday", "--json-output",
                            paths.summary_json.c_str(), "--zero-fill", "--verbose-msg-detail"}) {
      OLIBCSzListPush(args, arg);
    }
    int count = collectLogs(cutoff, args, decompressed);
    if (count < 0) {
      result = -1;
    } else if (count > 0) {
      std::vector<const char*> argv;
      for (int i = 0; i < OLIBCSzListCount(args); ++i) argv.push_back(OLIBCSzListGet(args, i));
      argv.push_back(nullptr);
      summariser = OLIBCPopenv(kSummariser, "r", argv.data());
      if (!summariser || PopenToFile(summariser, paths.report_text, "w") != 0) result = -1;
    }
  }

  OLIBCSzListFree(args);
  // A summariser that failed wrote a partial report at best: not mailed.
  if (summariser && OLIBCPclose(summariser) != 0 && result == 0) {
    MAILLOG(LOG_ERROR_LEVEL, "the summariser failed");
    result = -1;
  }
  for (int i = 0; decompressed && i < OLIBCSzListCount(decompressed); ++i) {
    const char* path = OLIBCSzListGet(decompressed, i);
    if (unlink(path) != 0) {
      MAILLOG(LOG_ERROR_LEVEL, "failed to unlink file, %s, %s", path, strerror(errno));
    }
  }
  OLIBCSzListFree(decompressed);
  return result;
}

// Renders the JSON summary as the HTML content file. 0, or -1.
int renderHtmlContent(const ReportPaths& paths) {
  FILE* renderer = OLIBCPopen(kPhp, "r", kHtmlRenderer, paths.summary_json.c_str(), nullptr);
  if (!renderer) return -1;
  int result = PopenToFile(renderer, paths.html_content, "w") == 0 ? 0 : -1;
  if (OLIBCPclose(renderer) != 0 && result == 0) {
    MAILLOG(LOG_ERROR_LEVEL, "the renderer failed");
    result = -1;
  }
  return result;
}

// Copies the message into "sendmail -f SENDER -t". 0 when sendmail took it,
// -1 when there is no message, sendmail cannot be started or ends with a
// non-zero status (it did not accept the message).
int sendReportMail(Reporter& reporter, FILE* message) {
  if (!message) return -1;
  Reporter::Sender sender = reporter.GetSender();
  FILE* sendmail = OLIBCPopen(kSendmail, "w", "-f", sender.address.c_str(), "-t", nullptr);
  if (!sendmail) return -1;
  char chunk[kMailChunk];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), message)) > 0) fwrite(chunk, 1, got, sendmail);
  int status = OLIBCPclose(sendmail);
  if (status != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "sendmail ended with status %d", status);
    return -1;
  }
  return 0;
}

// Has the builder write the message around the HTML content and the
// attachment, for the recipients (and the second recipients when there are
// any), and sends it. 0, or -1 (logged).
int mailReport(Reporter& reporter, const ReportPaths& paths) {
  std::string recipients = reporter.GetRcpt(true);
  std::string second_recipients = reporter.GetRcpt(false);
  FILE* message =
      second_recipients.empty()
          ? OLIBCPopen(kMessageBuilder, "r", paths.main_domain.c_str(), paths.html_content.c_str(),
                       paths.attachment.c_str(), recipients.c_str(), nullptr)
          : OLIBCPopen(kMessageBuilder, "r", paths.main_domain.c_str(), paths.html_content.c_str(),
                       paths.attachment.c_str(), recipients.c_str(), second_recipients.c_str(),
                       nullptr);
  if (!message) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to generate eml file");
    return -1;
  }
  // The whole message first, then sendmail: a builder that fails part way
  // must not have its partial message mailed.
  const std::string eml = paths.work_dir + "/report.eml";
  const bool written = PopenToFile(message, eml, "w") == 0;
  const int built = OLIBCPclose(message);
  if (!written || built != 0) {
    if (built != 0) MAILLOG(LOG_ERROR_LEVEL, "the message builder ended with status %d", built);
    MAILLOG(LOG_ERROR_LEVEL, "fail to generate eml file");
    return -1;
  }
  FILE* whole = fopen(eml.c_str(), "r");
  int result = 0;
  if (sendReportMail(reporter, whole) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to generate eml file");
    result = -1;
  }
  if (whole) fclose(whole);
  return result;
}

// Builds the report in the work folder and mails it. 0, or -1 (logged).
int makeAndSendReport(Reporter& reporter, const ReportPaths& paths) {
  if (exportLogAnalysis(paths) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to export log analysis");
    return -1;
  }
  if (OLIBCExec(kZip, paths.attachment.c_str(), "-j", paths.report_text.c_str(), nullptr) != 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to compress attachment");
    return -1;
  }
  if (renderHtmlContent(paths) < 0) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to generate htmlContent");
    return -1;
  }
  return mailReport(reporter, paths);
}

}  // namespace

int main() {
  Reporter reporter;
  reporter.LoadSetting();

  ReportPaths paths;
  {
    std::unique_ptr<Postfix> postfix(new Postfix);
    if (postfix->LoadSettings() < 0) {
      MAILLOG(LOG_ERROR_LEVEL, "load postfix setting fail");
      return -1;
    }
    try {
      paths.main_domain =
          boost::any_cast<Value<std::string>>(postfix->Get("smtp_main_domain")).value;
    } catch (const boost::bad_any_cast&) {
      return -1;
    }
  }
  paths.date = reportDate(time(nullptr));

  bool failed;
  paths.work_dir = makeReportWorkDir(REPORT_WORK_DIR_TEMPLATE);
  if (paths.work_dir.empty()) {
    MAILLOG(LOG_ERROR_LEVEL, "failed to generate tmp directroy");
    MAILLOG(LOG_ERROR_LEVEL, "failed to gen tmp file names");
    failed = true;
  } else {
    buildReportFileNames(paths);
    failed = makeAndSendReport(reporter, paths) < 0;
  }

  if (paths.work_dir.find(REPORT_WORK_DIR_TEMPLATE) != std::string::npos) {
    OLIBCExec(kRm, "-rf", paths.work_dir.c_str(), nullptr, nullptr);
  }
  if (failed) {
    MAILLOG(LOG_ERROR_LEVEL, "fail to send report");
    return -1;
  }
  return 0;
}
