// SPDX-License-Identifier: MIT
using System;
using System.Runtime.InteropServices;

namespace Korvane
{
    /// <summary>
    /// The library's exports, one declaration each, in the header's order.
    /// "korvane" is found as KORVANE.dll on Windows and libkorvane.so (through
    /// Korvane.dll.config under Mono) elsewhere. StdCall is the convention of
    /// the 32-bit Windows module; on 64-bit hosts and on Linux the runtime
    /// takes it as the platform's one convention. Every argument is a 32-bit
    /// integer, a pointer, a pointer-sized handle or a blittable struct, so
    /// the one set of declarations fits both widths of the module.
    /// A test compares each declaration with the header and the module's
    /// export lists.
    /// </summary>
    internal static unsafe class NativeMethods
    {
        internal const string Library = "korvane";
        private const CallingConvention Convention = CallingConvention.StdCall;

        // ---- sessions
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_Connect(out SessionHandle session, int kind, out int error, int family,
                                             byte* address, out PrinterInfoBlock info, int reserved);

        // The session's own release calls this with the raw pointer: by then
        // the SafeHandle is closed and cannot be passed.
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_Close(IntPtr session, out int error);

        // ---- replies, keep-alive and go-ahead
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_CheckReply(SessionHandle session, out int error, out int sequence, out int kind,
                                                byte* data, out int length, int wait);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_KeepAlive(SessionHandle session, out int error);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_CheckGoAhead(SessionHandle session, out int error, void* reserved);

        // ---- mechanism, printing, magnetic stripe, transfers
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_TestUnitReady(SessionHandle session, out int error, ref int sequence);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_ReadPosition(SessionHandle session, out int error, ref int sequence);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_RezeroUnit(SessionHandle session, out int error, ref int sequence, int mode);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_LoadCard(SessionHandle session, out int error, ref int sequence, int position,
                                              int bit4Flag, int bit7Flag, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_MoveCard(SessionHandle session, out int error, ref int sequence, int position,
                                              int bit4Flag, int bit7Flag, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_ICControl(SessionHandle session, out int error, ref int sequence, int first,
                                               int second);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_PrintOnFilm(SessionHandle session, out int error, ref int sequence, int selection,
                                                 int bit5Flag, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_SecurityPrint(SessionHandle session, out int error, ref int sequence,
                                                   int selection, int bit5Flag, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_PrintOnCard(SessionHandle session, out int error, ref int sequence, int position,
                                                 int bit4Flag, int value, int bit5Flag, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_ReadMG(SessionHandle session, out int error, ref int sequence, int track1Code,
                                            int track2Code, int track3Code);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_WriteMG(SessionHandle session, out int error, ref int sequence, int track1Code,
                                             int track1Length, byte* track1Characters, int track2Code,
                                             int track2Length, byte* track2Characters, int track3Code,
                                             int track3Length, byte* track3Characters);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int Px_ReadMG(SessionHandle session, out int error, ref int sequence, int track1Code,
                                             byte* track1Data, out int track1Length, int track2Code,
                                             byte* track2Data, out int track2Length, int track3Code,
                                             byte* track3Data, out int track3Length, int reserved);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int Px_WriteMG(SessionHandle session, out int error, ref int sequence, int track1Code,
                                              int track1Length, byte* track1Characters, int track2Code,
                                              int track2Length, byte* track2Characters, int track3Code,
                                              int track3Length, byte* track3Characters, int reserved);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_ImageOut(SessionHandle session, out int error, ref int sequence, byte* data,
                                              int length, int plane, int flag);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_LUTOut(SessionHandle session, out int error, ref int sequence, byte* data,
                                            int length, int plane);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int Px_ImageOut(SessionHandle session, out int error, ref int sequence, byte* data,
                                               int length, int plane, int flag, int reserved);

        // ---- request lists, settings, status and management
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_Set1stPrinterInfo(int id, ref InfoRequestListBlock list);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_SetNextPrinterInfo(int id, ref InfoRequestListBlock list);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_InitializeSettingValue(ref SettingValueListBlock list);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_Set1stSettingValue(int id, int length, byte* data, ref SettingValueListBlock list);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_SetNextSettingValue(int id, int length, byte* data,
                                                         ref SettingValueListBlock list);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_FlushSettingReq(SessionHandle session, out int error, ref int sequence,
                                                     ref InfoRequestListBlock list, int codeSelector, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_FlushPropertyReq(SessionHandle session, out int error, ref int sequence,
                                                      ref InfoRequestListBlock list, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_FlushStatusReq(SessionHandle session, out int error, ref int sequence,
                                                    ref InfoRequestListBlock list, int option);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_FlushSettingValue(SessionHandle session, out int error, ref int sequence,
                                                       ref SettingValueListBlock list, int option4, int option1);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_SendPrintJob(SessionHandle session, out int error, char* firstText,
                                                  char* secondText);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_QueryQueueStatus(SessionHandle session, out int error, ref int sequence);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_WhoAreYou(SessionHandle session, out int error, ref int sequence);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_PasswordSet(SessionHandle session, out int error, ref int sequence, int type,
                                                 byte* shortValue, byte* longValue);

        // ---- printer discovery
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_OpenPrinterList(ref IntPtr list);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int P_RefreshPrinterList(int ipv6, ref IntPtr list, out int error, int searchMs);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_FreePrinterList(ref IntPtr list);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_GetPrinterListSize(ref IntPtr list, out int size);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int U_GetPrinterListData(ref IntPtr list, void* destination, uint count);

        // ---- secured exchanges
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int Px_SecurityLock(int family, byte* address, int function, byte* data, int length);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int Px_GetVID(int family, byte* address, int code, byte* identification,
                                             out int length);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int Px_GetLogData(int family, byte* address, byte* log, out int length);

        // ---- driving sessions from an event loop
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_Socket(SessionHandle session, out UIntPtr handle);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_HeldMessages(SessionHandle session, out int count);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_ConnectStart(out SessionHandle session, int kind, out int error, int family,
                                                   byte* address, int interfaceIndex);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_ConnectPoll(SessionHandle session, out int error, out PrinterInfoBlock info,
                                                  out int wants);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_ConnectWithin(out SessionHandle session, int kind, out int error, int family,
                                                    byte* address, int interfaceIndex, out PrinterInfoBlock info,
                                                    int boundMs);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_SetNonBlocking(SessionHandle session, out int error, int on);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_Flush(SessionHandle session, out int error, out int wants);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int PL_Unsent(SessionHandle session, out long bytes);
    }
}
