// Asks the devices' configuration services (GetDeviceInfo) on a few worker threads, so that the
// window thread never waits for a device: one that does not answer (a firewall, a closed UDP port)
// holds a worker for the ask's whole wait, about 300 ms, and nothing else. Each answer is posted to
// the application's thread (the window thread) and handed to the function given with the ask.
// Threads: AskDeviceInfo, ForgetDeviceInfo and StopDeviceInfoAsks on the window thread; the
// workers only ask and post. A link has at most one ask under way and one waiting, and rests
// kDeviceInfoAskRestMs after each answer: a device that keeps changing who it is costs one question
// a rest, about its newest identity, however fast it changes.
#pragma once

#include <string>

// At most this many asks run at once: 64 silent devices are all answered after four waits, and a
// thousand make no more threads than this.
constexpr int kDeviceInfoWorkers = 16;
constexpr int kDeviceInfoAskRestMs = 1000;

using DeviceInfoAnswer = void (*)(int linkId, const std::string& mac, bool configurable);

// Asks about the device of MAC text mac for link linkId; answer runs on the window thread when the
// device answered or the wait ended. An ask of the same link that has not started yet is replaced;
// while one of the link's asks is under way or rests after its answer, the next waits.
void AskDeviceInfo(int linkId, const std::string& mac, DeviceInfoAnswer answer);
// The link is gone: its ask is dropped when it has not started yet.
void ForgetDeviceInfo(int linkId);
// Drops every waiting ask and ends the workers (waits for the asks under way, at most one wait).
// Later asks start workers again.
void StopDeviceInfoAsks();
// Asks queued and not started yet (for tests).
int QueuedDeviceInfoAsks();
