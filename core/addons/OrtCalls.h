// The few calls of the inference runtime's published C interface that the
// network runner makes, read from the function table that the runtime's
// "OrtGetApiBase" export hands out. Only what the runner calls is declared:
// the runtime's objects stay opaque, and each call sits at a fixed slot of
// the table, which the runtime keeps stable across versions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gr {

struct OrtStatus;
struct OrtEnv;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtRunOptions;

// The table of calls, and the entry that gives it out for an interface
// version (nullptr for a version the runtime does not serve).
struct OrtApiTable;
struct OrtApiBase {
  const OrtApiTable* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};
using OrtGetApiBaseFunction = const OrtApiBase* (*)();

// The interface version the runner asks for.
inline constexpr uint32_t OrtApiVersion = 13;

// Tensor element types: 32-bit float and 8-bit unsigned.
inline constexpr int32_t OrtFloat = 1;
inline constexpr int32_t OrtUInt8 = 2;

struct OrtCalls {
  const char* (*GetErrorMessage)(const OrtStatus* status);
  OrtStatus* (*CreateEnv)(int32_t loggingLevel, const char* logId, OrtEnv** out);
  // The model path is 8-bit (UTF-8) text on Linux.
  OrtStatus* (*CreateSession)(const OrtEnv* env, const char* modelPath, const OrtSessionOptions* options,
                              OrtSession** out);
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* runOptions, const char* const* inputNames,
                    const OrtValue* const* inputs, size_t inputCount, const char* const* outputNames,
                    size_t outputCount, OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
  OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions* options, int32_t mode);
  OrtStatus* (*DisableMemPattern)(OrtSessionOptions* options);
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int32_t threads);
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, size_t byteLength,
                                               const int64_t* shape, size_t shapeLength, int32_t elementType,
                                               OrtValue** out);
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dimensions, size_t length);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
  OrtStatus* (*CreateCpuMemoryInfo)(int32_t allocatorType, int32_t memoryType, OrtMemoryInfo** out);
  void (*ReleaseEnv)(OrtEnv* env);
  void (*ReleaseStatus)(OrtStatus* status);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);
  void (*ReleaseSession)(OrtSession* session);
  void (*ReleaseValue)(OrtValue* value);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);
  void (*ReleaseSessionOptions)(OrtSessionOptions* options);

  // Reads the calls from the table's slots; false when one of them is empty.
  bool From(const OrtApiTable* table);
};

}  // namespace gr
