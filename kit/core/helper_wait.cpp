#include "kit/core/helper_wait.h"

#include "kit/core/bounded_text.h"
#include "kit/core/paths.h"

namespace velmor::kit {

void ProcessTree::Seen(void* tree, uint32_t id, uint32_t parent) {
  auto* self = static_cast<ProcessTree*>(tree);
  if (id != 0 && self->Contains(parent)) self->Add(id);
}

void ProcessTree::Refresh(KitOps& ops) {
  // A child can be listed before its parent: look again until nothing new.
  for (int before = -1; before != count_;) {
    before = count_;
    if (!ops.ListProcesses(Seen, this)) return;
  }
}

namespace {

// How long an ended tree's helper is given to be gone, in milliseconds.
constexpr uint32_t kEndedWaitMs = 10000;

// A text on one line: each line break becomes a blank (CR LF one blank), so
// that a window's text is one line of the log and of the installer's details.
// No byte of a double-byte letter is a CR or an LF.
void OnOneLine(char* text) {
  char* out = text;
  char before = '\0';
  for (const char* in = text; *in != '\0'; ++in) {
    const char c = *in;
    if (c != '\r' && c != '\n') {
      *out++ = c;
    } else if (c == '\r' || before != '\r') {
      *out++ = ' ';
    }
    before = c;
  }
  *out = '\0';
}

void CollectText(void* context, char* line) {
  auto* body = static_cast<WindowText*>(context);
  OnOneLine(line);
  body->Append(body->length == 0 ? "" : " ");
  body->Append(line);
}

// What `window` says: its caption, then the texts it shows.
void TextOf(KitOps& ops, WindowId window, WindowText* text) {
  char caption[256] = "";
  WindowText body;
  ops.ReadWindow(window, caption, sizeof caption, CollectText, &body);
  text->Clear();
  text->Append("\"").Append(caption).Append("\": ").Append(body.chars);
}

void Say(const Report& report, const char* name, const char* what, const char* number = "",
         const char* more = "", const char* window = nullptr) {
  LineText text;
  text.Append(name).Append(what).Append(number).Append(more);
  report.line(report.context, Line{text.chars, name, window});
}

// Logs a window of the tree and answers it with OK, as the person who is
// not there would.
void AnswerWindow(KitOps& ops, const Report& report, const char* name, WindowId window) {
  WindowText text;
  TextOf(ops, window, &text);
  ops.AnswerWindow(window);
  Say(report, name, " showed a window, answered with OK: ", text.chars, "", text.chars);
}

// Starts `program` with `commandLine` in `folder`, with the write end of a
// pipe as its one handle of ours, and waits until that pipe is broken. The
// helpers start their tools with handle inheritance, so each tool holds the
// write end as long as it runs: the pipe breaks only once the helper and the
// last of its tools have ended. Pipes and inherited handles work alike on
// the 9x and the NT family; job objects came only with Windows 2000.
// Meanwhile every window the tree shows is logged and answered, and a tree
// still running after the time limit is ended.
Outcome RunAndWait(KitOps& ops, const char* name, const char* program, char* commandLine,
                   const char* folder, uint32_t seconds, const Report& report) {
  Started started = {};
  uint32_t error = 0;
  if (!ops.StartWithPipe(program, commandLine, folder, &started, &error)) {
    Say(report, name, " could not be started: system error ", Decimal(error).start);
    return Outcome::Failed;
  }
  ProcessTree tree(started.id);
  const uint32_t limitMs = seconds * 1000;
  const uint32_t start = ops.TickCount();
  WindowId answered[8] = {};
  int windows = 0;
  bool overTime = false;
  while (ops.PipeOpen(started)) {
    tree.Refresh(ops);
    const WindowId found = ops.FindTreeWindow(tree);
    bool seen = false;
    for (int i = 0; i < windows && i < 8; ++i) seen = seen || answered[i] == found;
    if (found != 0 && !seen) {
      AnswerWindow(ops, report, name, found);
      answered[windows++ % 8] = found;
    } else if (found != 0) {
      // Still up: the answer has not arrived yet, or was not taken.
      ops.AnswerWindow(found);
    }
    if (ops.TickCount() - start >= limitMs) {
      overTime = true;
      tree.Refresh(ops);
      ops.EndTree(started, tree);
      break;
    }
    ops.Sleep(kPollMs);
  }
  const uint32_t ranMs = ops.TickCount() - start;
  ops.ClosePipe(started);
  // The helper has closed its end, so it is ending; its exit code is set
  // once its process is signalled.
  const uint32_t exitCode = ops.ExitCode(started, overTime ? kEndedWaitMs : kInfinite);
  ops.CloseProcess(started);
  LineText end;
  if (overTime) {
    end.Append(" and its tools had not ended after ").Append(Decimal(seconds).start);
    end.Append(" seconds (HELPERTIMELIMIT): ended");
  } else if (windows != 0) {
    end.Append(" failed: it showed a window, exit code ").Append(Decimal(exitCode).start);
  } else if (exitCode != 0) {
    end.Append(" failed: exit code ").Append(Decimal(exitCode).start);
  } else {
    end.Append(" ended with exit code 0, and so did every tool it started");
  }
  // How long the tree ran, in tenths of a second: what a package's log
  // needs to set a time limit by.
  end.Append(" (ran ").Append(Decimal(ranMs / 1000).start).Append(".");
  end.Append(Decimal(ranMs % 1000 / 100).start).Append(" s)");
  Say(report, name, end.chars);
  return !overTime && windows == 0 && exitCode == 0 ? Outcome::Succeeded : Outcome::Failed;
}

}  // namespace

Outcome RunHelperIn(KitOps& ops, const char* folder, const char* helper, uint32_t seconds,
                    const Report& report) {
  PathText program;
  JoinPath(ops, &program, folder, helper);
  // No command line: the helpers read none, and every installer starts
  // them alike.
  return RunAndWait(ops, helper, program.chars, nullptr, folder, seconds, report);
}

Outcome UnregisterModuleIn(KitOps& ops, const char* folder, const char* module, uint32_t seconds,
                           const Report& report) {
  const char* name = "regsvr32.exe /u";
  char system[kMaxPath] = "";
  const uint32_t length = ops.SystemFolder(system, kMaxPath);
  if (length == 0 || length >= kMaxPath) {
    Say(report, name, " could not be started: system error ", Decimal(ops.LastError()).start);
    return Outcome::Failed;
  }
  PathText program;
  JoinPath(ops, &program, system, "regsvr32.exe");
  LineText commandLine;
  commandLine.Append("\"").Append(program.chars).Append("\" /u /s \"").Append(module).Append("\"");
  return RunAndWait(ops, name, program.chars, commandLine.chars, folder, seconds, report);
}

}  // namespace velmor::kit
