// The waveform-output operations the engine uses. On Windows these are winmm's
// own; elsewhere this module provides the same names and contract over the
// desktop's sound server, so the engine's code is one and the same everywhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>

// On Windows the engine plays through winmm behind a thin layer of ours
// (WaveOut_win32.cpp) with winmm's contract and the promise of our layer
// elsewhere: a device that fails, stops or goes away takes the blocks at the
// real-time pace, so the caller keeps its rhythm, and is opened again about
// once a second. The names below stand for winmm's own where this header is
// included; the layer itself calls winmm.
namespace tonarium::audio {

UINT WaveOutGetNumDevs();
MMRESULT WaveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc);
MMRESULT WaveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT WaveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT WaveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT WaveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT WaveOutReset(HWAVEOUT hwo);
MMRESULT WaveOutPause(HWAVEOUT hwo);
MMRESULT WaveOutRestart(HWAVEOUT hwo);
MMRESULT WaveOutClose(HWAVEOUT hwo);
// The time spent without a working device while this one was open.
std::uint64_t WaveOutGetOfflineMs(HWAVEOUT hwo);

// The winmm calls the layer makes: winmm's own, or a test's device.
struct Winmm {
    UINT(WINAPI* count)();
    MMRESULT(WINAPI* caps)(UINT_PTR, LPWAVEOUTCAPSA, UINT);
    MMRESULT(WINAPI* open)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
    MMRESULT(WINAPI* prepare)(HWAVEOUT, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* unprepare)(HWAVEOUT, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* write)(HWAVEOUT, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* reset)(HWAVEOUT);
    MMRESULT(WINAPI* pause)(HWAVEOUT);
    MMRESULT(WINAPI* restart)(HWAVEOUT);
    MMRESULT(WINAPI* close)(HWAVEOUT);
};
// Calls made afterwards, and devices opened afterwards, use `winmm`; null
// goes back to winmm's own.
void SetWinmm(const Winmm* winmm);

}  // namespace tonarium::audio

#ifndef TONARIUM_WINMM_ITSELF
#define waveOutGetNumDevs tonarium::audio::WaveOutGetNumDevs
#define waveOutGetDevCapsA tonarium::audio::WaveOutGetDevCapsA
#define waveOutOpen tonarium::audio::WaveOutOpen
#define waveOutPrepareHeader tonarium::audio::WaveOutPrepareHeader
#define waveOutUnprepareHeader tonarium::audio::WaveOutUnprepareHeader
#define waveOutWrite tonarium::audio::WaveOutWrite
#define waveOutReset tonarium::audio::WaveOutReset
#define waveOutPause tonarium::audio::WaveOutPause
#define waveOutRestart tonarium::audio::WaveOutRestart
#define waveOutClose tonarium::audio::WaveOutClose
#define waveOutGetOfflineMs tonarium::audio::WaveOutGetOfflineMs
#endif
#else
#include <cstdint>
#include <string>
#include <vector>

using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using MMRESULT = UINT;
using DWORD_PTR = std::uintptr_t;
using LPSTR = char*;

struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;

constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr UINT MAXPNAMELEN = 32;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;

struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};

// The completion routine: device, message, instance value, two parameters.
using WAVEOUTPROC = void (*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc);
MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutClose(HWAVEOUT hwo);

void Sleep(DWORD dwMilliseconds);

// Figures of our own layer beyond winmm's: the gaps heard since the device
// opened (the server or our queue ran dry), and the time spent without a
// sound server while the device was open.
std::uint64_t waveOutGetUnderruns(HWAVEOUT hwo);
std::uint64_t waveOutGetOfflineMs(HWAVEOUT hwo);
// The sound server's own names of the devices of the last listing (a
// PulseAudio sink's name), by the ids waveOutGetDevCapsA takes: what the
// server's own tools call them. Empty when none were listed.
std::vector<std::string> waveOutGetServerNames();
#endif
