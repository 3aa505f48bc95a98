// SPDX-License-Identifier: MIT
#pragma once

// The parts of hidemu (see main.cpp for what it does and how to run it) and the state they share.

#include <fuse_lowlevel.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace hidemu {

constexpr int MaxBoards = 16;
constexpr const char* NodeMount = "/run/hidemu"; // where the FUSE file system with the nodes is mounted
constexpr const char* HostController = "/sys/devices/hidemu";

struct OpenFile;

// One emulated USB HID device and its hidraw node /dev/hidrawN (N: its index).
struct Board {
    // From the command line.
    unsigned vid = 0, pid = 0, bcd = 0x0100;
    std::string manufacturer, product, serial;
    std::vector<uint8_t> descriptor;
    unsigned mode = 0600, gid = 0; // of the node
    bool answers = true;           // answers port writes as the I/O board does
    bool startsPlugged = true;

    // Fixed at start-up: usbhid's name and phys strings.
    std::string name, phys;

    // Changed by hot-plug; under State::lock.
    bool present = false;
    std::string hidName; // 0003:VVVV:PPPP.NNNN
    std::string devpath; // of the hidraw device, below /sys
    std::vector<OpenFile*> files;
};

struct State {
    std::vector<Board> boards;
    unsigned hidrawMajor = 245;
    std::mutex lock;
    int openFiles = 0; // open now
    int opened = 0;    // ever; numbers the open files in the log
};

State& Emu();

// Monotonic nanoseconds: the log's time stamps, comparable with any CLOCK_MONOTONIC reading on the machine.
long long NowNs();
// One line to the --log file, when there is one.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Logging();
std::string Hex(const uint8_t* data, size_t size);
// Reports a fault in setting up and ends with status 125 (errno's text added when set).
[[noreturn]] void Die(const char* format, ...) __attribute__((format(printf, 1, 2)));

// HidrawFs.cpp: the node file system, served on a thread of its own.
fuse_session* ServeNodes();
// Turns the open files of board i dead: waiting reads fail, polls wake. The board is already marked absent.
void KillOpenFiles(int i);

// World.cpp: the private /dev, /run and /sys, and the sysfs entries and node of each board.
void BuildWorld();
void AddBoardTree(int i);
void RemoveBoardTree(int i);
void AddNode(int i);
void RemoveNode(int i);

// Hotplug.cpp: udev events and the control FIFO.
void OpenUeventSocket();
void Plug(int i);
void Unplug(int i);
void ServeControl(int fd);

} // namespace hidemu
