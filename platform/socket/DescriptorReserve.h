// Descriptors a listener keeps back from what it accepts, so that a flood of connections never
// takes the last ones the rest of the program needs (a file it saves, a socket it asks a device
// on, a new thread's wake-up): the listener accepts only while it holds them and one more is free
// beside them, and hands them back to the program once none is. The listener's thread calls.
#pragma once

#include <vector>

class DescriptorReserve {
 public:
  DescriptorReserve() = default;
  ~DescriptorReserve() { Release(); }
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  // Holds count descriptors when one more is free beside them, and is true; otherwise holds none
  // and is false. Already held: true.
  bool Take(int count);
  // Held: one more descriptor can be opened beside the reserve now (in a sanitized build three:
  // its runtime opens a pipe of its own to check types).
  bool RoomBeside() const;
  // The held descriptors go back to the program.
  void Release();
  bool Held() const { return m_bHeld; }

 private:
  std::vector<int> m_fds;  // placeholders: one event descriptor and its duplicates
  bool m_bHeld = false;
};
