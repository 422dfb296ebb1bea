// A real editor as the client: headless Neovim starts `quarn lsp`, opens a
// pipeline with known findings, edits it, and writes what its diagnostics
// list shows to a file this test reads back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/paths.h"
#include "util/text.h"

namespace {

// Drives the server through an editor's own client code, so what is checked is what a user would
// see and not raw protocol messages. Each test writes a repository and hands runClient a Lua
// script; the script finds its paths in environment variables, waits by polling with time limits,
// and leaves one line of text for each thing it saw. The test then compares all the lines at once,
// so a time-out noted by the script shows up as a readable difference. Where "nvim --version"
// doesn't succeed, the tests are skipped and do not fail.
bool haveNvim() { return testsupport::RunProgram("nvim", {"--version"}).Status == 0; }

// Runs the Lua client script in headless Neovim on dir/repo, with file open,
// and returns the lines it wrote; empty after a failure already reported.
std::vector<std::string> runClient(const testsupport::TempDir& dir, const std::string& file, const char* lua) {
  // The script and its output lie beside the repository and not in it, so they are no part of the
  // project the server is given.
  const std::string script = dir.Write("client.lua", lua);
  const std::string out = dir.path() + "/client-out.txt";
  testsupport::RunOptions opts;
  opts.Cwd = dir.path() + "/repo";
  // The scripts are fixed text, so the paths reach them through vim.env. The HOME and XDG
  // directories lie under the temporary directory, which together with --clean keeps the settings
  // and plugins of the account running the tests out of the session.
  opts.Env = {{"QUARN_BIN", testsupport::QuarnBinary()},
              {"QUARN_ROOT", dir.path() + "/repo"},
              {"QUARN_FILE", file},
              {"QUARN_OUT", out},
              {"HOME", dir.path()},
              {"XDG_CONFIG_HOME", dir.path() + "/config"},
              {"XDG_DATA_HOME", dir.path() + "/data"},
              {"XDG_STATE_HOME", dir.path() + "/state"},
              {"XDG_CACHE_HOME", dir.path() + "/cache"}};
  // timeout(1) bounds a client that never gives up.
  auto r = testsupport::RunProgram(
      "timeout", {"120", "nvim", "--headless", "--clean", "-n", "-c", "luafile " + script}, opts);
  // timeout exits with 124 when the time is up, so a hung editor fails here. The waits in the
  // scripts add up to at most 50 seconds, well below the 120 allowed, so a script normally gets to
  // write down what it was waiting for before it is stopped.
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  // The output file may not exist after a failure, so it isn't read.
  if (r.Status != 0) return {};
  auto lines = util::Split(testsupport::ReadFile(out), "\n");
  // writefile ends the last line with a line break too, so splitting "a\nb\n" would leave an empty
  // third entry, which is dropped.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Written for the vim.lsp of Neovim 0.7 (start_client, buf_attach_client,
// vim.diagnostic); later versions keep these.
const char* kScript = R"LUA(
local out = {}
local function record(buf)
  local ds = vim.diagnostic.get(buf)
  table.sort(ds, function(a, b) return a.lnum < b.lnum end)
  for _, d in ipairs(ds) do
    local code = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code) or ''
    table.insert(out, string.format('%d|%d|%s|%s', d.lnum, d.severity, code, d.message))
  end
end
local function finish()
  vim.fn.writefile(out, vim.env.QUARN_OUT)
  vim.cmd('qa!')
end

local exited = nil
local client = vim.lsp.start_client({
  name = 'quarn',
  cmd = { vim.env.QUARN_BIN, 'lsp', '--offline' },
  root_dir = vim.env.QUARN_ROOT,
  on_exit = function(code) exited = code end,
})
if not client then
  table.insert(out, 'no client')
  return finish()
end
vim.cmd('edit ' .. vim.fn.fnameescape(vim.env.QUARN_FILE))
local buf = vim.api.nvim_get_current_buf()
vim.lsp.buf_attach_client(buf, client)

if not vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 20) then
  table.insert(out, 'timeout: no diagnostics')
  return finish()
end
record(buf)

-- Declare the missing stage: the error goes, the warning stays.
vim.api.nvim_buf_set_lines(buf, 0, 1, false, { 'stages: [build, deploy]' })
if not vim.wait(20000, function() return #vim.diagnostic.get(buf) == 1 end, 20) then
  table.insert(out, 'timeout: change not linted')
  record(buf)
  return finish()
end
table.insert(out, '---')
record(buf)

vim.lsp.stop_client(client)
vim.wait(10000, function() return exited ~= nil end, 20)
table.insert(out, 'exit|' .. tostring(exited))
finish()
)LUA";

// The script records the findings twice, with "---" between. In the middle it replaces the first
// line of the buffer, which the attached client passes on to the server, and waits for the number
// of findings to fall from two to one.
TEST(Neovim, PublishesDiagnostics) {
  if (!haveNvim()) GTEST_SKIP() << "nvim is not installed (Debian package neovim); the editor test needs it";
  testsupport::TempDir dir;
  // One finding is a warning, from only: in lint, and one an error, from the undeclared stage of
  // deploy. The edit cures just the error, so the test can tell a new result from an emptied list.
  const std::string file = dir.Write("repo/.gitlab-ci.yml",
                                     "stages: [build]\n"
                                     "build:\n"
                                     "  stage: build\n"
                                     "  script: [make]\n"
                                     "lint:\n"
                                     "  stage: build\n"
                                     "  only: [main]\n"
                                     "  script: [make lint]\n"
                                     "deploy:\n"
                                     "  stage: deploy\n"
                                     "  script: [make deploy]\n");
  const auto lines = runClient(dir, file, kScript);
  const std::string deprecated = "4|2|GL007|job \"lint\": 'only'/'except' are deprecated; prefer 'rules'";
  // The script sorts by line, so lint at 4 comes before deploy at 8. "exit|0" shows that the
  // server ended by itself with status 0 after the client was stopped; had it not ended within the
  // wait, the line would read "exit|nil".
  EXPECT_EQ(lines, (std::vector<std::string>{
                       deprecated,
                       "8|1|GL004|job \"deploy\": stage \"deploy\" is not defined in 'stages'",
                       "---",
                       deprecated,
                       "exit|0",
                   }));
}

// Go to definition jumps from a needs: entry into the included file, and
// completion in a needs: list offers the jobs of both files.
const char* kNavigationScript = R"LUA(
local out = {}
local function finish()
  vim.fn.writefile(out, vim.env.QUARN_OUT)
  vim.cmd('qa!')
end

local client = vim.lsp.start_client({
  name = 'quarn',
  cmd = { vim.env.QUARN_BIN, 'lsp', '--offline' },
  root_dir = vim.env.QUARN_ROOT,
})
if not client then
  table.insert(out, 'no client')
  return finish()
end
vim.cmd('edit ' .. vim.fn.fnameescape(vim.env.QUARN_FILE))
local buf = vim.api.nvim_get_current_buf()
vim.lsp.buf_attach_client(buf, client)
if not vim.wait(20000, function()
  local c = vim.lsp.get_client_by_id(client)
  return c and c.initialized
end, 20) then
  table.insert(out, 'timeout: not initialized')
  return finish()
end

-- Completion inside "  needs: [compile]" after the bracket (row 6, byte 10).
local params = { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = 5, character = 10 } }
local answers = vim.lsp.buf_request_sync(buf, 'textDocument/completion', params, 10000) or {}
local labels = {}
for _, answer in pairs(answers) do
  for _, item in ipairs((answer.result or {}).items or answer.result or {}) do table.insert(labels, item.label) end
end
table.sort(labels)
table.insert(out, 'completion|' .. table.concat(labels, ','))

-- The cursor on "compile" in the needs: list, then the editor's own jump.
vim.api.nvim_win_set_cursor(0, { 6, 12 })
vim.lsp.buf.definition()
if not vim.wait(10000, function() return vim.api.nvim_buf_get_name(0) ~= vim.env.QUARN_FILE end, 20) then
  table.insert(out, 'timeout: no jump')
  return finish()
end
local pos = vim.api.nvim_win_get_cursor(0)
table.insert(out, 'definition|' .. vim.fn.fnamemodify(vim.api.nvim_buf_get_name(0), ':t') .. '|' .. pos[1] .. '|' .. pos[2])
vim.lsp.stop_client(client)
finish()
)LUA";

// The script asks for completion with a direct request, but goes to the definition with the
// editor's own command, so it also tests that Neovim can follow the location into a file it has
// not opened yet.
TEST(Neovim, DefinitionAndCompletionAcrossAnInclude) {
  if (!haveNvim()) GTEST_SKIP() << "nvim is not installed (Debian package neovim); the editor test needs it";
  testsupport::TempDir dir;
  const std::string file = dir.Write("repo/.gitlab-ci.yml",
                                     "include:\n"
                                     "  - local: ci/jobs.yml\n"
                                     "stages: [build, test]\n"
                                     "unit:\n"
                                     "  stage: test\n"
                                     "  needs: [compile]\n"
                                     "  script: [make test]\n");
  // The script never names this file; the editor can reach it only through the server's answer.
  // The job before compile keeps the target off the first line, so a jump that merely opens the
  // file does not pass.
  dir.Write("repo/ci/jobs.yml",
            ".template:\n"
            "  image: alpine\n"
            "\n"
            "compile:\n"
            "  stage: build\n"
            "  script: [make]\n");
  const auto lines = runClient(dir, file, kNavigationScript);
  // Of the three jobs in the two files only compile may be offered: unit is the job being edited
  // and .template is hidden. The script writes just the last part of the file name, so the
  // temporary directory doesn't show up here.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "completion|compile",
                       // Row 4 from 1, column 0: the "compile:" key of the included file.
                       "definition|jobs.yml|4|0",
                   }));
}

}  // namespace
