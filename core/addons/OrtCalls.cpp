/*
 * Turns the runtime's raw function table into the typed pointers of OrtCalls. From walks a fixed
 * list of slots and Take copies each entry by its position, so nothing is looked up by name. Init
 * in Onnx.cpp fills a local copy this way and publishes it only when From answers true.
 */
#include "core/addons/OrtCalls.h"

namespace gr {
namespace {

// Where each call stands in the function table (pointer-sized slots, in the
// order the runtime published them; all of them belong to the table's first
// version, which later versions only extend).
enum Slot : size_t {
  // Each number must match the signature of the member it fills: a wrong one still compiles and
  // calls another function through the wrong type.
  GetErrorMessageSlot = 2,
  CreateEnvSlot = 3,
  CreateSessionSlot = 7,
  RunSlot = 9,
  CreateSessionOptionsSlot = 10,
  SetSessionExecutionModeSlot = 13,
  DisableMemPatternSlot = 17,
  SetIntraOpNumThreadsSlot = 24,
  CreateTensorWithDataAsOrtValueSlot = 49,
  GetTensorMutableDataSlot = 51,
  GetDimensionsCountSlot = 61,
  GetDimensionsSlot = 62,
  GetTensorTypeAndShapeSlot = 65,
  CreateCpuMemoryInfoSlot = 69,
  ReleaseEnvSlot = 92,
  ReleaseStatusSlot = 93,
  ReleaseMemoryInfoSlot = 94,
  ReleaseSessionSlot = 95,
  ReleaseValueSlot = 96,
  ReleaseTensorTypeAndShapeInfoSlot = 99,
  ReleaseSessionOptionsSlot = 100,
};

template <typename Function>
bool Take(const OrtApiTable* table, Slot slot, Function& out) {
  using Entry = void (*)();
  // The table is read as an array of function pointers: with 8-byte pointers, RunSlot = 9 reads
  // the entry at byte 72.
  const Entry entry = reinterpret_cast<const Entry*>(table)[slot];
  out = reinterpret_cast<Function>(entry);
  return entry != nullptr;
}

}  // namespace

bool OrtCalls::From(const OrtApiTable* table) {
  // GetApi gives null for a version it does not serve; the members then stay untouched.
  if (table == nullptr) return false;
  bool all = true;
  // &= does not short-circuit, so every member is assigned even after an empty slot.
  all &= Take(table, GetErrorMessageSlot, GetErrorMessage);
  all &= Take(table, CreateEnvSlot, CreateEnv);
  all &= Take(table, CreateSessionSlot, CreateSession);
  all &= Take(table, RunSlot, Run);
  all &= Take(table, CreateSessionOptionsSlot, CreateSessionOptions);
  all &= Take(table, SetSessionExecutionModeSlot, SetSessionExecutionMode);
  all &= Take(table, DisableMemPatternSlot, DisableMemPattern);
  all &= Take(table, SetIntraOpNumThreadsSlot, SetIntraOpNumThreads);
  all &= Take(table, CreateTensorWithDataAsOrtValueSlot, CreateTensorWithDataAsOrtValue);
  all &= Take(table, GetTensorMutableDataSlot, GetTensorMutableData);
  all &= Take(table, GetDimensionsCountSlot, GetDimensionsCount);
  all &= Take(table, GetDimensionsSlot, GetDimensions);
  all &= Take(table, GetTensorTypeAndShapeSlot, GetTensorTypeAndShape);
  all &= Take(table, CreateCpuMemoryInfoSlot, CreateCpuMemoryInfo);
  all &= Take(table, ReleaseEnvSlot, ReleaseEnv);
  all &= Take(table, ReleaseStatusSlot, ReleaseStatus);
  all &= Take(table, ReleaseMemoryInfoSlot, ReleaseMemoryInfo);
  all &= Take(table, ReleaseSessionSlot, ReleaseSession);
  all &= Take(table, ReleaseValueSlot, ReleaseValue);
  all &= Take(table, ReleaseTensorTypeAndShapeInfoSlot, ReleaseTensorTypeAndShapeInfo);
  all &= Take(table, ReleaseSessionOptionsSlot, ReleaseSessionOptions);
  // Callers use the pointers without null tests, so one empty slot rejects the whole table.
  return all;
}

}  // namespace gr
