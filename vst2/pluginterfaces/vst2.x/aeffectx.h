/*
    MurkCoil's own description of the VST 2 binary interface, extended set:
    opcodes 25 and up, events, timing, pins, speakers and categories.

    Same rules as aeffect.h: our own text, the publicly known layout and
    values, no other header included (JUCE includes this inside a namespace).
*/

#ifndef MURKCOIL_VST2_AEFFECTX_H
#define MURKCOIL_VST2_AEFFECTX_H

#include "aeffect.h"

#pragma pack(push, 8)

//==============================================================================
// Further text sizes.
enum VstExtStringConstants
{
    // These sizes fix the char arrays below. kVstMaxLabelLen gives VstPinProperties.label its 64
    // bytes, kVstMaxShortLabelLen gives shortLabel 8, and kVstMaxNameLen gives
    // VstSpeakerProperties.name 64. Changing one shifts every later field and breaks the asserted
    // offsets.
    kVstMaxNameLen       = 64,
    kVstMaxLabelLen      = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen   = 100
};

//==============================================================================
// Events (MIDI and SysEx) passed with effProcessEvents / audioMasterProcessEvents.

enum VstEventTypes
{
    // Only kVstMidiType and kVstSysExType have their own structs in this file. A reader switches
    // on VstEvent.type to pick which of the two to cast to.
    kVstMidiType      = 1,
    kVstAudioType     = 2,  // obsolete
    kVstVideoType     = 3,  // obsolete
    kVstParameterType = 4,  // obsolete
    kVstTriggerType   = 5,  // obsolete
    kVstSysExType     = 6
};

// Common head of every event; byteSize is the whole event's size.
struct VstEvent
{
    // The first four fields match VstMidiEvent and VstMidiSysexEvent field for field, so a
    // VstEvent pointer can be read as either once type is checked. Under pack(8), the 16 data
    // bytes bring it to 32 bytes, the same size as VstMidiEvent.
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;   // offset into the current block
    VstInt32 flags;
    char data[16];
};

// A list of events. The array really has numEvents entries.
struct VstEvents
{
    // On a 64-bit build, four padding bytes follow numEvents, so reserved sits at offset 8 and
    // events at 16, as asserted below.
    VstInt32 numEvents;
    VstIntPtr reserved;
    // Only two slots are declared, so a list of N events needs the events offset plus N pointers.
    // For five events on a 64-bit build that is 16 + 5 * 8 = 56 bytes, not sizeof's 32. Because
    // entries are pointers, each can point to an event of a different size.
    struct VstEvent* events[2];
};

enum VstMidiEventFlags
{
    // Only bit 0 is named, so test it with a mask rather than comparing flags to 1.
    kVstMidiEventIsRealtime = 1 << 0
};

struct VstMidiEvent
{
    // Six int32 fields fill 24 bytes, putting midiData at offset 24. The four trailing chars end
    // the struct at 32, equal to sizeof(VstEvent).
    VstInt32 type;          // kVstMidiType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;         // VstMidiEventFlags
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // char may be signed, so a status byte such as 0x90 can read as negative. Cast to unsigned
    // char before comparing or shifting.
    char midiData[4];       // up to three bytes, the fourth is zero
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent
{
    // On a 64-bit build, five int32 fields end at 20. Padding then puts resvd1 at 24, sysexDump at
    // 32 and resvd2 at 40, for 48 bytes, larger than the 32-byte VstEvent head.
    VstInt32 type;          // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    // The event holds only a pointer to the dump, not its bytes, so the buffer pointed at must
    // outlive every read of the event.
    char* sysexDump;
    VstIntPtr resvd2;
};

//==============================================================================
// Transport and timing, answered by the host to audioMasterGetTime.

struct VstTimeInfo
{
    // Eight doubles fill offsets 0 to 63, so timeSigNumerator starts at 64. The six int32 fields
    // then bring the size to 88, as asserted.
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;    // VstSmpteFrameRate
    VstInt32 samplesToNextClock;
    VstInt32 flags;             // VstTimeInfoFlags
};

// Bits 4 and 5 are unassigned. A flags value of 0x602 decodes as kVstTransportPlaying (bit 1),
// kVstPpqPosValid (bit 9) and kVstTempoValid (bit 10).
enum VstTimeInfoFlags
{
    kVstTransportChanged     = 1 << 0,
    kVstTransportPlaying     = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording   = 1 << 3,
    kVstAutomationWriting    = 1 << 6,
    kVstAutomationReading    = 1 << 7,
    kVstNanosValid           = 1 << 8,
    kVstPpqPosValid          = 1 << 9,
    kVstTempoValid           = 1 << 10,
    kVstBarsValid            = 1 << 11,
    kVstCyclePosValid        = 1 << 12,
    kVstTimeSigValid         = 1 << 13,
    kVstSmpteValid           = 1 << 14,
    kVstClockValid           = 1 << 15
};

enum VstSmpteFrameRate
{
    // Values 8 and 9 are unassigned and 13 is the largest, so these values cannot index a 12-entry
    // table directly.
    kVstSmpte24fps    = 0,
    kVstSmpte25fps    = 1,
    kVstSmpte2997fps  = 2,
    kVstSmpte30fps    = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps   = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps   = 10,
    kVstSmpte249fps   = 11,
    kVstSmpte599fps   = 12,
    kVstSmpte60fps    = 13
};

// Answers to audioMasterGetAutomationState.
enum VstAutomationStates
{
    // kVstAutomationOff is 1 and only kVstAutomationUnsupported is 0, so compare results against
    // these constants rather than testing them as booleans.
    kVstAutomationUnsupported = 0,
    kVstAutomationOff         = 1,
    kVstAutomationRead        = 2,
    kVstAutomationWrite       = 3,
    kVstAutomationReadWrite   = 4
};

// Answers to audioMasterGetCurrentProcessLevel.
enum VstProcessLevels
{
    // Zero is kVstProcessLevelUnknown, so a zero answer says nothing about the level.
    kVstProcessLevelUnknown  = 0,
    kVstProcessLevelUser     = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline  = 4
};

//==============================================================================
// Host -> plug-in dispatcher opcodes, extended set (continues AEffectOpcodes).
enum AEffectXOpcodes
{
    // Numbering continues from AEffectOpcodes at 25, with no gaps up to 79. Obsolete entries keep
    // their numbers so that later opcodes do not shift.
    effProcessEvents             = 25,  // ptr is VstEvents*
    effCanBeAutomated            = 26,
    effString2Parameter          = 27,  // ptr is the text
    effGetNumProgramCategories   = 28,  // obsolete
    effGetProgramNameIndexed     = 29,
    effCopyProgram               = 30,  // obsolete
    effConnectInput              = 31,  // obsolete
    effConnectOutput             = 32,  // obsolete
    effGetInputProperties        = 33,  // ptr is VstPinProperties*
    effGetOutputProperties       = 34,
    effGetPlugCategory           = 35,  // returns VstPlugCategory
    effGetCurrentPosition        = 36,  // obsolete
    effGetDestinationBuffer      = 37,  // obsolete
    effOfflineNotify             = 38,
    effOfflinePrepare            = 39,
    effOfflineRun                = 40,
    effProcessVarIo              = 41,
    // Two pointers travel in one call: the input arrangement in the integer value argument and the
    // output in ptr. The input must therefore be cast to and from a pointer-sized integer.
    effSetSpeakerArrangement     = 42,  // value = input VstSpeakerArrangement*, ptr = output one
    effSetBlockSizeAndSampleRate = 43,  // obsolete
    effSetBypass                 = 44,
    effGetEffectName             = 45,
    effGetErrorText              = 46,  // obsolete
    effGetVendorString           = 47,
    effGetProductString          = 48,
    effGetVendorVersion          = 49,
    effVendorSpecific            = 50,
    effCanDo                     = 51,  // ptr is the text; answers 1 yes, -1 no, 0 don't know
    effGetTailSize               = 52,  // samples; 0 = default, 1 = no tail
    effIdle                      = 53,  // obsolete
    effGetIcon                   = 54,  // obsolete
    effSetViewPosition           = 55,  // obsolete
    effGetParameterProperties    = 56,
    effKeysRequired              = 57,  // obsolete; 1 = the editor does not need keys
    effGetVstVersion             = 58,
    effEditKeyDown               = 59,
    effEditKeyUp                 = 60,
    effSetEditKnobMode           = 61,
    effGetMidiProgramName        = 62,
    effGetCurrentMidiProgram     = 63,
    effGetMidiProgramCategory    = 64,
    effHasMidiProgramsChanged    = 65,
    effGetMidiKeyName            = 66,
    effBeginSetProgram           = 67,
    effEndSetProgram             = 68,
    // Unlike the setter, this passes addresses of pointers, and the callee writes a
    // VstSpeakerArrangement pointer into each.
    effGetSpeakerArrangement     = 69,  // value receives input VstSpeakerArrangement**, ptr output
    effShellGetNextPlugin        = 70,
    effStartProcess              = 71,
    effStopProcess               = 72,
    effSetTotalSampleToProcess   = 73,
    effSetPanLaw                 = 74,
    effBeginLoadBank             = 75,
    effBeginLoadProgram          = 76,
    effSetProcessPrecision       = 77,  // value is VstProcessPrecision
    effGetNumMidiInputChannels   = 78,
    effGetNumMidiOutputChannels  = 79
};

// Plug-in -> host callback opcodes, extended set (continues AudioMasterOpcodes).
enum AudioMasterOpcodesX
{
    // Starts at 6, continuing the base AudioMasterOpcodes, so both enums share one number range
    // and must not reuse a value.
    audioMasterWantMidi                    = 6,     // obsolete
    audioMasterGetTime                     = 7,     // returns VstTimeInfo*
    audioMasterProcessEvents               = 8,
    audioMasterSetTime                     = 9,     // obsolete
    audioMasterTempoAt                     = 10,    // obsolete
    audioMasterGetNumAutomatableParameters = 11,    // obsolete
    audioMasterGetParameterQuantization    = 12,    // obsolete
    audioMasterIOChanged                   = 13,
    audioMasterNeedIdle                    = 14,    // obsolete
    // The new editor size comes as two separate integers rather than an ERect.
    audioMasterSizeWindow                  = 15,    // index = width, value = height
    audioMasterGetSampleRate               = 16,
    audioMasterGetBlockSize                = 17,
    audioMasterGetInputLatency             = 18,
    audioMasterGetOutputLatency            = 19,
    audioMasterGetPreviousPlug             = 20,    // obsolete
    audioMasterGetNextPlug                 = 21,    // obsolete
    audioMasterWillReplaceOrAccumulate     = 22,    // obsolete
    audioMasterGetCurrentProcessLevel      = 23,
    audioMasterGetAutomationState          = 24,
    audioMasterOfflineStart                = 25,
    audioMasterOfflineRead                 = 26,
    audioMasterOfflineWrite                = 27,
    audioMasterOfflineGetCurrentPass       = 28,
    audioMasterOfflineGetCurrentMetaPass   = 29,
    audioMasterSetOutputSampleRate         = 30,    // obsolete
    audioMasterGetOutputSpeakerArrangement = 31,    // obsolete
    audioMasterGetVendorString             = 32,
    audioMasterGetProductString            = 33,
    audioMasterGetVendorVersion            = 34,
    audioMasterVendorSpecific              = 35,
    audioMasterSetIcon                     = 36,    // obsolete
    audioMasterCanDo                       = 37,
    audioMasterGetLanguage                 = 38,
    audioMasterOpenWindow                  = 39,    // obsolete
    audioMasterCloseWindow                 = 40,    // obsolete
    audioMasterGetDirectory                = 41,
    audioMasterUpdateDisplay               = 42,
    audioMasterBeginEdit                   = 43,
    audioMasterEndEdit                     = 44,
    audioMasterOpenFileSelector            = 45,
    audioMasterCloseFileSelector           = 46,
    audioMasterEditFile                    = 47,    // obsolete
    audioMasterGetChunkFile                = 48,    // obsolete
    audioMasterGetInputSpeakerArrangement  = 49     // obsolete
};

enum VstProcessPrecision
{
    // These are the only two values effSetProcessPrecision's value argument takes: 0 for 32-bit, 1
    // for 64-bit.
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1
};

//==============================================================================
// Plug-in categories (effGetPlugCategory).
enum VstPlugCategory
{
    // kPlugSurroundFx lacks the Categ part the other names have, so use the name as spelled.
    kPlugCategUnknown        = 0,
    kPlugCategEffect         = 1,
    kPlugCategSynth          = 2,
    kPlugCategAnalysis       = 3,
    kPlugCategMastering      = 4,
    kPlugCategSpacializer    = 5,
    kPlugCategRoomFx         = 6,
    kPlugSurroundFx          = 7,
    kPlugCategRestoration    = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell          = 10,
    kPlugCategGenerator      = 11,

    // Takes the next value, 12, so it counts categories 0 through 11 and can size a lookup table.
    // It is not a category itself.
    kPlugCategMaxCount
};

//==============================================================================
// Editor rectangle (effEditGetRect), in pixels.
struct ERect
{
    // Fields run top, left, bottom, right, not x, y, width, height. Width is right minus left, so
    // {0, 0, 300, 400} describes a 400 by 300 editor.
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

//==============================================================================
// Input and output pins (effGetInputProperties / effGetOutputProperties).
enum VstPinPropertiesFlags
{
    // Flags combine with OR: an active stereo pin that also uses speaker info sets 1 | 2 | 4 = 7.
    kVstPinIsActive   = 1 << 0,
    kVstPinIsStereo   = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};

struct VstPinProperties
{
    // label takes offsets 0 to 63, so flags sits at 64, arrangementType at 68 and shortLabel at
    // 72. The 48 future bytes end the struct at 128.
    char label[kVstMaxLabelLen];
    VstInt32 flags;             // VstPinPropertiesFlags
    // Holds a VstSpeakerArrangementType, which has negative values, so this field must stay
    // signed.
    VstInt32 arrangementType;   // VstSpeakerArrangementType
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

//==============================================================================
// Speakers and arrangements (effSetSpeakerArrangement / effGetSpeakerArrangement).

enum VstSpeakerType
{
    // 0x7fffffff is the largest VstInt32, which forces this enum to hold at least 32 bits.
    kSpeakerUndefined = 0x7fffffff,
    kSpeakerM    = 0,
    kSpeakerL    = 1,
    kSpeakerR    = 2,
    kSpeakerC    = 3,
    kSpeakerLfe  = 4,
    kSpeakerLs   = 5,
    kSpeakerRs   = 6,
    kSpeakerLc   = 7,
    kSpeakerRc   = 8,
    kSpeakerS    = 9,
    // kSpeakerCs and kSpeakerS share the value 9, so a switch over speaker types can have a case
    // for only one of them.
    kSpeakerCs   = kSpeakerS,
    kSpeakerSl   = 10,
    kSpeakerSr   = 11,
    kSpeakerTm   = 12,
    kSpeakerTfl  = 13,
    kSpeakerTfc  = 14,
    kSpeakerTfr  = 15,
    kSpeakerTrl  = 16,
    kSpeakerTrc  = 17,
    kSpeakerTrr  = 18,
    kSpeakerLfe2 = 19
};

enum VstSpeakerArrangementType
{
    // The negative values sit below kSpeakerArrMono, so the numbered layouts from 0 to 28 stay
    // contiguous.
    kSpeakerArrUserDefined     = -2,
    kSpeakerArrEmpty           = -1,
    kSpeakerArrMono            = 0,
    kSpeakerArrStereo          = 1,
    kSpeakerArrStereoSurround  = 2,
    kSpeakerArrStereoCenter    = 3,
    kSpeakerArrStereoSide      = 4,
    kSpeakerArrStereoCLfe      = 5,
    kSpeakerArr30Cine          = 6,
    kSpeakerArr30Music         = 7,
    kSpeakerArr31Cine          = 8,
    kSpeakerArr31Music         = 9,
    kSpeakerArr40Cine          = 10,
    kSpeakerArr40Music         = 11,
    kSpeakerArr41Cine          = 12,
    kSpeakerArr41Music         = 13,
    kSpeakerArr50              = 14,
    kSpeakerArr51              = 15,
    kSpeakerArr60Cine          = 16,
    kSpeakerArr60Music         = 17,
    kSpeakerArr61Cine          = 18,
    kSpeakerArr61Music         = 19,
    kSpeakerArr70Cine          = 20,
    kSpeakerArr70Music         = 21,
    kSpeakerArr71Cine          = 22,
    kSpeakerArr71Music         = 23,
    kSpeakerArr80Cine          = 24,
    kSpeakerArr80Music         = 25,
    kSpeakerArr81Cine          = 26,
    kSpeakerArr81Music         = 27,
    kSpeakerArr102             = 28,

    // Equals 29, one past kSpeakerArr102. It counts only the non-negative types, so
    // kSpeakerArrUserDefined and kSpeakerArrEmpty are not covered by a table of this size.
    kNumSpeakerArr
};

struct VstSpeakerProperties
{
    // Four floats take 16 bytes and name another 64, so type lands at offset 80. The 28 future
    // bytes end the struct at 112.
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;              // VstSpeakerType
    char future[28];
};

// The speakers array really has numChannels entries (at least 8 are declared).
struct VstSpeakerArrangement
{
    VstInt32 type;              // VstSpeakerArrangementType
    VstInt32 numChannels;
    // With 8 declared entries the struct is 8 + 8 * 112 = 904 bytes. A 12-channel layout needs 8 +
    // 12 * 112 = 1352, so allocate from numChannels, not sizeof.
    struct VstSpeakerProperties speakers[8];
};

//==============================================================================
#if defined (__cplusplus) && __cplusplus >= 201103L && (defined (__GNUC__) || defined (__clang__))
 #if defined (__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
  static_assert (sizeof (VstEvent) == 32,                                     "VstEvent layout");
  // These checks compile only for GCC or Clang under C++11 with 8-byte pointers, so 32-bit builds
  // and other compilers go unchecked. Each number follows from pack(8) and the field sizes traced
  // above.
  static_assert (__builtin_offsetof (VstEvents, events) == 16,                "VstEvents layout");
  static_assert (sizeof (VstMidiEvent) == 32,                                 "VstMidiEvent layout");
  static_assert (__builtin_offsetof (VstMidiEvent, midiData) == 24,           "VstMidiEvent layout");
  static_assert (__builtin_offsetof (VstMidiSysexEvent, sysexDump) == 32,     "VstMidiSysexEvent layout");
  static_assert (sizeof (VstMidiSysexEvent) == 48,                            "VstMidiSysexEvent layout");
  static_assert (__builtin_offsetof (VstTimeInfo, timeSigNumerator) == 64,    "VstTimeInfo layout");
  static_assert (sizeof (VstTimeInfo) == 88,                                  "VstTimeInfo layout");
  static_assert (sizeof (ERect) == 8,                                         "ERect layout");
  static_assert (__builtin_offsetof (VstPinProperties, shortLabel) == 72,     "VstPinProperties layout");
  static_assert (sizeof (VstPinProperties) == 128,                            "VstPinProperties layout");
  static_assert (__builtin_offsetof (VstSpeakerProperties, type) == 80,       "VstSpeakerProperties layout");
  static_assert (sizeof (VstSpeakerProperties) == 112,                        "VstSpeakerProperties layout");
  static_assert (__builtin_offsetof (VstSpeakerArrangement, speakers) == 8,   "VstSpeakerArrangement layout");
 #endif
#endif

#pragma pack(pop)

#endif // MURKCOIL_VST2_AEFFECTX_H
