// The file search and the port list where they meet Linux: links, FIFOs and sockets,
// permissions, and /sys/class/tty.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/FindFiles.h"
#include "discovery/SerialPorts_linux.h"
#include "tests/discovery/TempTree.h"

namespace talven {
namespace {

namespace fs = std::filesystem;
using test::Relative;
using test::TempTree;

TEST(FindFilesRecursive, LinkLoopsAreNotFollowedButLinkedFilesAreListed) {
  TempTree tree;
  tree.File("sub/a.bin");
  fs::create_directory_symlink(tree.Root(), tree.Root() / "sub/loop");
  fs::create_directory_symlink(tree.Root() / "sub", tree.Root() / "again");
  fs::create_symlink(tree.Root() / "sub/a.bin", tree.Root() / "link.bin");
  fs::create_symlink(tree.Root() / "missing", tree.Root() / "dangling.bin");
  std::vector<fs::path> found;
  FindFilesRecursive(found, tree.Root(), "*.bin");
  EXPECT_EQ(Relative(found, tree.Root()), (std::vector<std::string>{"link.bin", "sub/a.bin"}));
}

TEST(FindFilesRecursive, OnlyRegularFilesAreTestFiles) {
  // Opening a FIFO waits for a writer: listed, it would freeze the window at the click.
  TempTree tree;
  tree.File("real.bin");
  ASSERT_EQ(mkfifo((tree.Root() / "fifo.bin").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (tree.Root() / "socket.bin").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/zero", tree.Root() / "zero.bin");
  fs::create_symlink(tree.Root() / "fifo.bin", tree.Root() / "to-fifo.bin");
  std::vector<fs::path> found;
  FindFilesRecursive(found, tree.Root(), "*.bin");
  close(sock);
  EXPECT_EQ(Relative(found, tree.Root()), std::vector<std::string>{"real.bin"});
}

// Root reads every folder, so the search runs in a child that has given up root.
TEST(FindFilesRecursive, UnreadableFolderIsSkippedSilently) {
  TempTree tree;
  tree.File("a.bin");
  tree.File("locked/b.bin");
  tree.File("open/c.bin");
  fs::permissions(tree.Root(), fs::perms::all, fs::perm_options::add);
  fs::permissions(tree.Root() / "open", fs::perms::all, fs::perm_options::add);
  fs::permissions(tree.Root() / "locked", fs::perms::none);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::vector<fs::path> found;
    FindFilesRecursive(found, tree.Root(), "*.bin");
    std::string out;
    for (const auto& path : Relative(found, tree.Root())) out += path + "\n";
    if (write(pipeFds[1], out.data(), out.size()) < 0) _exit(3);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, "a.bin\nopen/c.bin\n");
}

class FakeSysfs : public TempTree {
 public:
  void Port(const std::string& name, bool withDevice, const char* type = nullptr) {
    fs::create_directories(Root() / "class" / name);
    if (withDevice) fs::create_directory_symlink(Root(), Root() / "class" / name / "device");
    if (type != nullptr) std::ofstream(Root() / "class" / name / "type") << type << "\n";
  }
};

TEST(ListSerialPorts, PublishedPortsSortedByNameOpeningNothing) {
  FakeSysfs sys;
  sys.Port("ttyS2", true, "4");
  sys.Port("ttyS10", true, "4");
  sys.Port("ttyS3", true, "0");  // an empty UART slot
  sys.Port("ttyUSB0", true);
  sys.Port("ttyACM1", true);
  sys.Port("tty5", false);  // a virtual console
  sys.Port("ptmx", false);
  std::vector<TSerialPortName> ports;
  ListSerialPorts(ports, sys.Root() / "class", "/dev");
  std::vector<std::string> names;
  for (const auto& port : ports) names.push_back(port.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM1", "ttyS10", "ttyS2", "ttyUSB0"}));
  EXPECT_EQ(ports[0].Path, "/dev/ttyACM1");
}

TEST(ListSerialPorts, NoPortTableLeavesTheListUntouched) {
  std::vector<TSerialPortName> ports{{"kept", "/dev/kept"}};
  ListSerialPorts(ports, "/nonexistent/sys/class/tty", "/dev");
  ASSERT_EQ(ports.size(), 1u);
  FakeSysfs empty;
  fs::create_directories(empty.Root() / "class");
  ListSerialPorts(ports, empty.Root() / "class", "/dev");
  EXPECT_TRUE(ports.empty());
}

}  // namespace
}  // namespace talven
