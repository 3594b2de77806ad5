// The inside of Sarovel: the transports (one per object kind) and the engine that owns every
// object and runs the one I/O thread. Which thread calls what:
// - the operations of CZuComm run on any thread and only change state under m_lock, then wake
//   the I/O thread;
// - the I/O thread does every read, write and close, and calls the notifications with no lock
//   held, one at a time.
// Lock: m_lock guards every object's state and the object table; it is never held while a
// notification runs, so a notification may call any operation of any object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sarovel.h"

// One open channel or port. I/O thread only, except construction (in NewObject) and Configure.
class IZuTransport {
 public:
  virtual ~IZuTransport() = default;
  virtual int Fd() const = 0;
  // True when each arrival ends a read (UDP datagrams).
  virtual bool EndsReadPerArrival() const = 0;
  // Bytes read (> 0), 0 when nothing is there now, -errno on failure.
  virtual int Receive(std::vector<BYTE>& out) = 0;
  // Bytes written, -EAGAIN when it must wait, another -errno on failure.
  virtual int Send(const BYTE* data, int length) = 0;
  // 1 when the settings were applied, 0 when the text is not understood, -errno when the line
  // refused them (reported to the owner as an OPEN error).
  virtual int Configure(const std::string& settings) = 0;
  // True when the line keeps error counters worth watching (a real serial line).
  virtual bool WatchesLineErrors() const { return false; }
  // The communications error flags of what the line counted since the last call; 0 for none.
  virtual unsigned TakeLineErrors() { return 0; }
  // Lets go of the channel; 0, or the errno of a close that failed (a CLOSE error).
  virtual int Shutdown() { return 0; }
};

// Null when the parameters are not understood or the channel cannot be opened.
std::unique_ptr<IZuTransport> OpenUdpTransport(const std::string& parameters);
std::unique_ptr<IZuTransport> OpenSerialTransport(const std::string& parameters);

class CZuCommEngine {
 public:
  static CZuCommEngine& Instance();
  // A program that never called Cleanup (the link test tool does not) ends the I/O thread here.
  ~CZuCommEngine();

  bool Start();
  void Stop();
  CZuComm* Create(UINT classId, const std::string& parameters, void* owner, CZuComm::ObjectNotify onCreate);
  bool IsValid(CZuComm* object);
  void DetachOwner(void* owner);

  void SetClose(CZuComm* object, CZuComm::ObjectNotify n);
  void SetRead(CZuComm* object, CZuComm::ReadNotify n);
  void SetWrite(CZuComm* object, CZuComm::WriteNotify n);
  void SetError(CZuComm* object, CZuComm::ErrorNotify n);
  int Read(CZuComm* object, int timeoutMs);
  int Configure(CZuComm* object, const std::string& settings);
  int Close(CZuComm* object);
  int Write(CZuComm* object, const BYTE* data, int length);
  void StopWrite(CZuComm* object);

 private:
  struct Object;
  enum class Kind { Create, Read, Write, Error, Close };
  struct Delivery {
    CZuComm* object = nullptr;
    Kind kind = Kind::Create;
    std::vector<BYTE> data;
    int a = 0;
    int b = 0;
  };

  CZuCommEngine() = default;
  void Run();
  void Wake();
  Object* Find(CZuComm* object);  // m_lock held
  void Poll(std::vector<Delivery>& out);
  void Deliver(Delivery& d);
  void FinishRead(Object& o, std::vector<Delivery>& out);
  // Lets go of the object's channel, keeping a failed close for a CLOSE error. m_lock held.
  static void ReleaseChannel(Object& o);

  std::mutex m_lock;
  // Signalled when a notification ends and when a closing object has let go of its channel.
  std::condition_variable m_dispatchDone;
  std::map<CZuComm*, std::unique_ptr<Object>> m_objects;
  std::thread m_thread;
  std::thread::id m_threadId;
  bool m_running = false;
  int m_wakeFd = -1;
  void* m_dispatchOwner = nullptr;  // the owner whose notification runs now (m_lock)
};
