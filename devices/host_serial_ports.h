#pragma once
// The host's serial devices that a COM port of the QL's SER channels can be connected to, as
// the configuration's serial page offers them: the stable names under /dev/serial/by-id first
// (a USB adapter keeps its name there whichever ttyUSB number it gets), then /dev/ttyUSB* and
// /dev/ttyS* in numeric order.
#include <string>
#include <vector>

namespace tarvel {

struct HostSerialDevice {
  std::string path;         // what the per-user setting stores, e.g. /dev/ttyUSB0
  std::string description;  // what is connected: the by-id name, or empty
};

// `devRoot` is the device folder ("/dev"; tests give a folder of their own).
std::vector<HostSerialDevice> ListHostSerialDevices(const std::string& devRoot = "/dev");

// What is connected to a configured device: the by-id name of the device (or of the device a
// by-id link names), empty when the device does not exist or has no such name.
std::string DescribeHostSerialDevice(const std::string& path, const std::string& devRoot = "/dev");

}  // namespace tarvel
