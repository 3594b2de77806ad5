// The public face of CZuComm: every operation is the engine's.
#include "Sarovel.h"
#include "ZuCommEngine.h"

CZuComm::CZuComm(UINT classId, void* owner) : m_nClassId(classId), m_pOwner(owner) {}
CZuComm::~CZuComm() = default;

// 1 when the engine's I/O thread runs, also when it was already running; 0 when its wake
// descriptor could not be made.
int CZuComm::Startup() { return CZuCommEngine::Instance().Start() ? 1 : 0; }

// Ends the I/O thread and frees every object still held, without close notifications; the result
// is 1 even when nothing ran.
int CZuComm::Cleanup() {
  CZuCommEngine::Instance().Stop();
  return 1;
}

// Null when the engine is not running, the class id is neither UDP nor serial, or the channel
// cannot be opened; onCreate runs later on the I/O thread.
CZuComm* CZuComm::NewObject(UINT classId, const char* parameters, void* owner, ObjectNotify onCreate) {
  return CZuCommEngine::Instance().Create(classId, parameters ? parameters : "", owner, std::move(onCreate));
}

// A closing object already counts as invalid.
int CZuComm::IsValidObject(CZuComm* object, int) { return CZuCommEngine::Instance().IsValid(object) ? 1 : 0; }

void CZuComm::DetachOwner(void* owner) { CZuCommEngine::Instance().DetachOwner(owner); }

void CZuComm::SetCloseNotify(ObjectNotify notify) { CZuCommEngine::Instance().SetClose(this, std::move(notify)); }
void CZuComm::SetReadCompleteNotify(ReadNotify notify) { CZuCommEngine::Instance().SetRead(this, std::move(notify)); }
void CZuComm::SetWriteCompleteNotify(WriteNotify notify) {
  CZuCommEngine::Instance().SetWrite(this, std::move(notify));
}
void CZuComm::SetErrorNotify(ErrorNotify notify) { CZuCommEngine::Instance().SetError(this, std::move(notify)); }

// Only the time-out is used.
int CZuComm::Read(int, int timeoutMs, int, int) { return CZuCommEngine::Instance().Read(this, timeoutMs); }
int CZuComm::Configure(const char* settings) {
  return CZuCommEngine::Instance().Configure(this, settings ? settings : "");
}
int CZuComm::Close(int) { return CZuCommEngine::Instance().Close(this); }
int CZuComm::Write(const BYTE* data, int length) { return CZuCommEngine::Instance().Write(this, data, length); }
int CZuComm::Reserved() { return 0; }
void CZuComm::StopWrite() { CZuCommEngine::Instance().StopWrite(this); }
