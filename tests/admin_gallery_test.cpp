// The gallery page opened from the disk in a real headless Chromium: every picture loads
// (libansilove's PNG of each screen, 80 columns of the 8-pixel font), the chart's bars
// are drawn in proportion to the votes and its labels are shown whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kBrowser{90000};

// The browser on PATH, or "" when there is none.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  return "";
}

// Runs after the page has loaded: what each picture and each bar came to, and each
// chart label that is not shown whole (cut by the page's edge or its cell, or under its
// bar), as one text.
const char* const kProbe = R"(<pre id="probe"></pre>
<script>
addEventListener('load', () => {
  const images = [...document.images].map(i => (i.complete ? i.naturalWidth + 'x' + i.naturalHeight : 'pending'));
  const bars = [...document.querySelectorAll('.chart .bar')]
      .map(r => r.dataset.screen + '=' + Math.round(r.getBoundingClientRect().width));
  const cut = [...document.querySelectorAll('.chart .bar')].map(bar => {
    const label = bar.closest('tr').querySelector('th');
    const box = label.getBoundingClientRect();
    const whole = box.left >= 0 && label.scrollWidth <= label.clientWidth &&
                  box.right <= bar.getBoundingClientRect().left;
    return whole ? '' : ' ' + label.textContent;
  }).join('');
  document.getElementById('probe').textContent =
      'images ' + images.join(' ') + ' | bars ' + bars.join(' ') + ' | labels cut:' + cut;
});
</script>
)";

TEST(AdminGallery, PageOpenedFromDiskShowsEveryPictureAndTheChart) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    // CI runs as root and scripts/deps.sh installs the browser there.
    ASSERT_NE(::geteuid(), 0u) << "chromium is not on PATH (scripts/deps.sh installs it)";
    GTEST_SKIP() << "chromium is not on PATH: install the Debian package chromium to run the gallery's browser test";
  }
  Board board;
  board.write("plx.vot", "3\r\n0\r\n7\r\n2\r\n5\r\n1\r\n4\r\n0\r\n6\r\n2\r\n");
  // Descriptions of the full 40 characters, the longest labels the chart gets.
  std::string lst = board.read("plx.lst");
  std::string screens;
  for (int k = 0; k < 10; ++k) {
    screens += lst.substr(0, lst.find("\r\n") + 2);
    lst.erase(0, lst.find("\r\n") + 2);
  }
  for (int k = 1; k <= 10; ++k) {
    std::string description = "Screen " + std::to_string(k) + ", whose description fills all its forty characters";
    description.resize(40);
    screens += description + "\r\n";
  }
  board.write("plx.lst", screens);
  const std::string out = board.beside("site");
  const RunResult made = run_program({BALLOTRIX_ADMIN_BINARY, "gallery", board.dir(), out}, kBrowser);
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_EQ(made.out, "wrote " + out + "/index.html and 10 pictures\n");

  // The page itself, with the probe added at its end, beside the pictures it names.
  std::string page = run_program({"cat", out + "/index.html"}, kBrowser).out;
  const std::size_t end = page.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end, kProbe);
  FILE* f = std::fopen((out + "/probe.html").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(page.data(), 1, page.size(), f);
  std::fclose(f);

  // Its complaints about the missing desktop bus go to a file, not into the test's output.
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>'" + board.beside("chromium.err") + "'",
                                   chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + board.beside("chromium-profile"),
                                   "--window-size=1400,1800",
                                   "--virtual-time-budget=10000",
                                   "--dump-dom",
                                   "file://" + out + "/probe.html"};
  if (::geteuid() == 0) argv.insert(argv.begin() + 5, "--no-sandbox");
  const RunResult dom = run_program(argv, kBrowser);
  ASSERT_EQ(dom.status, 0) << dom.out;
  const std::size_t at = dom.out.find("<pre id=\"probe\">");
  ASSERT_NE(at, std::string::npos) << dom.out;
  const std::string probe = dom.out.substr(at + 16, dom.out.find("</pre>", at) - at - 16);

  // Each screen is a 640-pixel-wide picture; the demo's art covers 23 rows of 16 pixels.
  std::string images = "images";
  for (int k = 0; k < 10; ++k) images += " 640x368";
  // Best first; the most votes (7) fill the 360-pixel chart, the rest in proportion.
  const std::string bars = "bars 3=360 9=309 5=257 7=206 1=154 4=103 10=103 6=51 2=0 8=0";
  EXPECT_EQ(probe, images + " | " + bars + " | labels cut:");
}

}  // namespace
}  // namespace bx::e2e
