/*
    MurkCoil's own description of the VST 2 binary interface: the effect
    record, its callbacks and the core opcodes (extensions in aeffectx.h).

    Written for this project from the publicly known binary layout; the names
    are the ones JUCE's VST 2 client and host code refer to. Only the layout
    and the numbers matter to a host, so every value is spelled out.

    JUCE includes this file inside `namespace Vst2 { }`, so it must not pull in
    any other header: only built-in types and compiler built-ins are used.
*/

#ifndef MURKCOIL_VST2_AEFFECT_H
#define MURKCOIL_VST2_AEFFECT_H

// Calling convention of every callback; empty outside 32-bit Windows.
#ifndef VSTCALLBACK
 #if defined (_WIN32) && ! defined (_WIN64)
  #define VSTCALLBACK __cdecl
 #else
  #define VSTCALLBACK
 #endif
#endif

// Interface version a 2.4 plug-in reports (effGetVstVersion) and a host
// answers to audioMasterVersion. A macro because JUCE uses it unqualified.
#define kVstVersion 2400

// Natural alignment on every 64-bit target equals 8-byte packing; keep it
// explicit so that a project-wide packing option cannot change the layout.
#pragma pack(push, 8)

typedef short     VstInt16;
typedef int       VstInt32;
typedef long long VstInt64;

// Pointer-sized integer. `long long` rather than `long` on 64-bit so that it
// is the very type JUCE's pointer_sized_int names (callback signatures match).
#if defined (_WIN64) || (defined (__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8)
typedef long long VstIntPtr;
#else
typedef int VstIntPtr;
#endif

struct AEffect;

typedef VstIntPtr (VSTCALLBACK *audioMasterCallback)   (struct AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                         VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr (VSTCALLBACK *AEffectDispatcherProc) (struct AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                         VstIntPtr value, void* ptr, float opt);
typedef void      (VSTCALLBACK *AEffectProcessProc)       (struct AEffect* effect, float** inputs, float** outputs,
                                                            VstInt32 sampleFrames);
typedef void      (VSTCALLBACK *AEffectProcessDoubleProc) (struct AEffect* effect, double** inputs, double** outputs,
                                                            VstInt32 sampleFrames);
typedef void      (VSTCALLBACK *AEffectSetParameterProc)  (struct AEffect* effect, VstInt32 index, float parameter);
typedef float     (VSTCALLBACK *AEffectGetParameterProc)  (struct AEffect* effect, VstInt32 index);

// 'VstP', first character in the most significant byte.
enum { kEffectMagic = 0x56737450 };

// The record a plug-in's entry point returns; the host reads and calls
// through it. Field order and sizes are the binary interface.
struct AEffect
{
    VstInt32 magic;                                 // kEffectMagic
    AEffectDispatcherProc dispatcher;               // host -> plug-in requests (effXxx opcodes)
    AEffectProcessProc process;                     // accumulating process, obsolete (may be null)
    AEffectSetParameterProc setParameter;           // normalised value 0..1
    AEffectGetParameterProc getParameter;

    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;                                 // VstAEffectFlags

    VstIntPtr resvd1;                               // reserved for the host
    VstIntPtr resvd2;                               // reserved for the host (JUCE keeps its instance here)

    VstInt32 initialDelay;                          // latency in samples
    VstInt32 realQualities;                         // obsolete
    VstInt32 offQualities;                          // obsolete
    float ioRatio;                                  // obsolete

    void* object;                                   // the plug-in's own instance
    void* user;                                     // free for the host

    VstInt32 uniqueID;                              // four characters, big-endian packed
    VstInt32 version;                               // plug-in version

    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;

    char future[56];
};

// Bits of AEffect::flags.
enum VstAEffectFlags
{
    effFlagsHasEditor          = 1 << 0,
    effFlagsHasClip            = 1 << 1,    // obsolete
    effFlagsHasVu              = 1 << 2,    // obsolete
    effFlagsCanMono            = 1 << 3,    // obsolete
    effFlagsCanReplacing       = 1 << 4,
    effFlagsProgramChunks      = 1 << 5,
    effFlagsIsSynth            = 1 << 8,
    effFlagsNoSoundInStop      = 1 << 9,
    effFlagsExtIsAsync         = 1 << 10,   // obsolete
    effFlagsExtHasBuffer       = 1 << 11,   // obsolete
    effFlagsCanDoubleReplacing = 1 << 12
};

// Host -> plug-in dispatcher opcodes, core set. The extended set continues in
// aeffectx.h at 25.
enum AEffectOpcodes
{
    effOpen             = 0,
    effClose            = 1,    // the plug-in deletes itself
    effSetProgram       = 2,
    effGetProgram       = 3,
    effSetProgramName   = 4,
    effGetProgramName   = 5,
    effGetParamLabel    = 6,    // unit text, e.g. "ms"
    effGetParamDisplay  = 7,    // value text
    effGetParamName     = 8,
    effGetVu            = 9,    // obsolete
    effSetSampleRate    = 10,   // rate in opt
    effSetBlockSize     = 11,   // size in value
    effMainsChanged     = 12,   // value 0 = suspend, 1 = resume
    effEditGetRect      = 13,   // ptr receives an ERect*
    effEditOpen         = 14,   // ptr is the parent window
    effEditClose        = 15,
    effEditDraw         = 16,   // obsolete
    effEditMouse        = 17,   // obsolete
    effEditKey          = 18,   // obsolete
    effEditIdle         = 19,
    effEditTop          = 20,   // obsolete
    effEditSleep        = 21,   // obsolete
    effIdentify         = 22,   // obsolete
    effGetChunk         = 23,   // ptr receives void*, returns the size; index 1 = one program
    effSetChunk         = 24,   // value is the size, ptr the data; index 1 = one program

    effNumOpcodes
};

// Plug-in -> host callback opcodes, core set; continued in aeffectx.h.
enum AudioMasterOpcodes
{
    audioMasterAutomate     = 0,    // index = parameter, opt = value
    audioMasterVersion      = 1,    // host answers its interface version, e.g. 2400
    audioMasterCurrentId    = 2,
    audioMasterIdle         = 3,
    audioMasterPinConnected = 4     // obsolete
};

// Text buffer sizes that the dispatcher's string requests assume (plus the
// terminating zero for most hosts).
enum VstStringConstants
{
    kVstMaxProgNameLen   = 24,
    kVstMaxParamStrLen   = 8,
    kVstMaxVendorStrLen  = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32
};

#if defined (__cplusplus) && __cplusplus >= 201103L && (defined (__GNUC__) || defined (__clang__))
 #if defined (__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
  static_assert (__builtin_offsetof (AEffect, dispatcher)             == 8,   "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, numPrograms)            == 40,  "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, flags)                  == 56,  "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, resvd1)                 == 64,  "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, initialDelay)           == 80,  "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, object)                 == 96,  "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, uniqueID)               == 112, "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, processReplacing)       == 120, "AEffect layout");
  static_assert (__builtin_offsetof (AEffect, processDoubleReplacing) == 128, "AEffect layout");
  static_assert (sizeof (AEffect) == 192, "AEffect layout");
 #endif
#endif

#pragma pack(pop)

#endif // MURKCOIL_VST2_AEFFECT_H
