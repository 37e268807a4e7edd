// SPDX-License-Identifier: MIT
using System;

namespace Korvane
{
    // The command methods: one per command export. Each sends one message and
    // returns the sequence number it carries; see KorvaneSession.
    public sealed partial class KorvaneSession
    {
        // ---- the mechanism

        /// <summary>Asks whether the unit is ready (P_TestUnitReady); the answer is
        /// a ReplyKind.UnitReady with CardLoaded and Position.</summary>
        public uint TestUnitReady(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_TestUnitReady(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_TestUnitReady");
            }
        }

        /// <summary>Asks for the card's position (P_ReadPosition).</summary>
        public uint ReadPosition(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_ReadPosition(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_ReadPosition");
            }
        }

        /// <summary>Rezeroes the unit (P_RezeroUnit); the mode's low 5 bits are sent.</summary>
        public uint RezeroUnit(int mode = 0, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_RezeroUnit(handle, out error, ref used, mode);
                return End(rc, error, used, sequence, "P_RezeroUnit");
            }
        }

        /// <summary>Loads a card to position 0 to 5 (P_LoadCard); bit4 and bit7 set
        /// those bits of the command, option its option bit.</summary>
        public uint LoadCard(int position, bool bit4 = false, bool bit7 = false, bool option = false,
                             uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_LoadCard(handle, out error, ref used, position, Checks.Flag(bit4),
                                                  Checks.Flag(bit7), Checks.Flag(option));
                return End(rc, error, used, sequence, "P_LoadCard");
            }
        }

        /// <summary>Moves the card to position 0 to 5 (P_MoveCard), as LoadCard.</summary>
        public uint MoveCard(int position, bool bit4 = false, bool bit7 = false, bool option = false,
                             uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_MoveCard(handle, out error, ref used, position, Checks.Flag(bit4),
                                                  Checks.Flag(bit7), Checks.Flag(option));
                return End(rc, error, used, sequence, "P_MoveCard");
            }
        }

        /// <summary>Switches the IC station's two contacts, each 0 or 1 (P_ICControl).</summary>
        public uint IcControl(int first, int second, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_ICControl(handle, out error, ref used, first, second);
                return End(rc, error, used, sequence, "P_ICControl");
            }
        }

        // ---- printing

        /// <summary>Prints the selected planes onto the film (P_PrintOnFilm): at
        /// least one plane, optionally with a mode.</summary>
        public uint PrintOnFilm(PrintSelection selection, bool bit5 = false, bool option = false, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_PrintOnFilm(handle, out error, ref used, (int)selection, Checks.Flag(bit5),
                                                     Checks.Flag(option));
                return End(rc, error, used, sequence, "P_PrintOnFilm");
            }
        }

        /// <summary>Prints plane 8 alone as a security print (P_SecurityPrint).</summary>
        public uint SecurityPrint(PrintSelection selection = PrintSelection.Plane8, bool bit5 = false,
                                  bool option = false, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_SecurityPrint(handle, out error, ref used, (int)selection, Checks.Flag(bit5),
                                                       Checks.Flag(option));
                return End(rc, error, used, sequence, "P_SecurityPrint");
            }
        }

        /// <summary>Transfers the printed film onto the card at position 0 or 5
        /// (P_PrintOnCard); the value's low 8 bits are sent as they are.</summary>
        public uint PrintOnCard(int position = 0, bool bit4 = false, int value = 0, bool bit5 = false,
                                bool option = false, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_PrintOnCard(handle, out error, ref used, position, Checks.Flag(bit4), value,
                                                     Checks.Flag(bit5), Checks.Flag(option));
                return End(rc, error, used, sequence, "P_PrintOnCard");
            }
        }

        // ---- the magnetic stripe

        /// <summary>Asks the encoder to read the tracks whose codes are not None
        /// (P_ReadMG); the answer's Tracks are decoded.</summary>
        public uint ReadMagnetic(TrackCode track1, TrackCode track2 = TrackCode.None, TrackCode track3 = TrackCode.None,
                                 uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_ReadMG(handle, out error, ref used, (int)track1, (int)track2, (int)track3);
                return End(rc, error, used, sequence, "P_ReadMG");
            }
        }

        /// <summary>Writes one to three tracks (P_WriteMG); a null track is left
        /// out. The characters are read in place; the library cuts those past
        /// the code's maximum.</summary>
        public unsafe uint WriteMagnetic(MagneticTrack track1, MagneticTrack track2 = null, MagneticTrack track3 = null,
                                         uint? sequence = null)
        {
            byte[] c1 = Characters(track1), c2 = Characters(track2), c3 = Characters(track3);
            lock (gate)
            {
                int error, used = Begin(sequence), rc;
                fixed (byte* p1 = c1)
                fixed (byte* p2 = c2)
                fixed (byte* p3 = c3)
                    rc = NativeMethods.P_WriteMG(handle, out error, ref used, Code(track1), Length(track1), p1,
                                                 Code(track2), Length(track2), p2, Code(track3), Length(track3), p3);
                return End(rc, error, used, sequence, "P_WriteMG");
            }
        }

        private static byte[] Characters(MagneticTrack track)
        {
            return track == null || track.Characters.Length == 0 ? null : track.Characters;
        }

        private static int Code(MagneticTrack track)
        {
            return track == null ? 0 : (int)track.Code;
        }

        private static int Length(MagneticTrack track)
        {
            return track == null ? 0 : track.Characters.Length;
        }

        // ---- transfers: the caller's bytes are pinned for the call and read
        // in place, never copied.

        /// <summary>Sends a whole array as one image plane (P_ImageOut).</summary>
        public uint ImageOut(byte[] data, Plane plane, bool flag = false, uint? sequence = null)
        {
            return ImageOut(data, 0, data == null ? 0 : data.Length, plane, flag, sequence);
        }

        /// <summary>Sends <paramref name="count"/> bytes of <paramref name="data"/>
        /// from <paramref name="offset"/> as one image plane (P_ImageOut), copied
        /// unchanged onto the wire; flag marks it.</summary>
        public unsafe uint ImageOut(byte[] data, int offset, int count, Plane plane, bool flag = false,
                                    uint? sequence = null)
        {
            Checks.Range(data, offset, count, "data");
            fixed (byte* pinned = data)
                return ImageOut(Within(pinned, offset, count), count, plane, flag, sequence);
        }

        /// <summary>Sends a whole array as one look-up table (P_LUTOut).</summary>
        public uint LutOut(byte[] data, Plane plane, uint? sequence = null)
        {
            return LutOut(data, 0, data == null ? 0 : data.Length, plane, sequence);
        }

        /// <summary>Sends <paramref name="count"/> bytes (0 allowed) from
        /// <paramref name="offset"/> as one look-up table for plane 1, 2, 4 or 8
        /// (P_LUTOut).</summary>
        public unsafe uint LutOut(byte[] data, int offset, int count, Plane plane, uint? sequence = null)
        {
            Checks.Range(data, offset, count, "data");
            fixed (byte* pinned = data)
                return LutOut(Within(pinned, offset, count), count, plane, sequence);
        }

#if KORVANE_SPAN
        /// <summary>Sends the span as one image plane (P_ImageOut), read in place.</summary>
        public unsafe uint ImageOut(ReadOnlySpan<byte> data, Plane plane, bool flag = false, uint? sequence = null)
        {
            fixed (byte* pinned = data)
                return ImageOut(Within(pinned, 0, data.Length), data.Length, plane, flag, sequence);
        }

        /// <summary>Sends the span as one look-up table (P_LUTOut), read in place.</summary>
        public unsafe uint LutOut(ReadOnlySpan<byte> data, Plane plane, uint? sequence = null)
        {
            fixed (byte* pinned = data)
                return LutOut(Within(pinned, 0, data.Length), data.Length, plane, sequence);
        }
#endif

        // The library refuses a null pointer even for 0 bytes; an empty range
        // is passed as the address of a byte of its own that is never read.
        private static readonly byte[] Empty = new byte[1];

        private static unsafe byte* Within(byte* pinned, int offset, int count)
        {
            return count == 0 ? null : pinned + offset;
        }

        private unsafe uint ImageOut(byte* data, int count, Plane plane, bool flag, uint? sequence)
        {
            fixed (byte* empty = Empty)
                lock (gate)
                {
                    int error, used = Begin(sequence);
                    int rc = NativeMethods.P_ImageOut(handle, out error, ref used, data == null ? empty : data, count,
                                                      (int)plane, Checks.Flag(flag));
                    return End(rc, error, used, sequence, "P_ImageOut");
                }
        }

        private unsafe uint LutOut(byte* data, int count, Plane plane, uint? sequence)
        {
            fixed (byte* empty = Empty)
                lock (gate)
                {
                    int error, used = Begin(sequence);
                    int rc = NativeMethods.P_LUTOut(handle, out error, ref used, data == null ? empty : data, count,
                                                    (int)plane);
                    return End(rc, error, used, sequence, "P_LUTOut");
                }
        }

        // ---- settings, status and management

        /// <summary>Asks for settings (P_FlushSettingReq): the current ones, or the
        /// factory settings when factory is set. The answer is a
        /// ReplyKind.Settings; Reply.Items reads it.</summary>
        public uint RequestSettings(RequestList identifiers, bool factory = false, bool option = false,
                                    uint? sequence = null)
        {
            CheckList(identifiers);
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushSettingReq(handle, out error, ref used, ref identifiers.Block,
                                                         factory ? 0 : 1, Checks.Flag(option));
                return End(rc, error, used, sequence, "P_FlushSettingReq");
            }
        }

        /// <summary>Asks for properties (P_FlushPropertyReq).</summary>
        public uint RequestProperties(RequestList identifiers, bool option = false, uint? sequence = null)
        {
            CheckList(identifiers);
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushPropertyReq(handle, out error, ref used, ref identifiers.Block,
                                                          Checks.Flag(option));
                return End(rc, error, used, sequence, "P_FlushPropertyReq");
            }
        }

        /// <summary>Asks for status (P_FlushStatusReq).</summary>
        public uint RequestStatus(RequestList identifiers, bool option = false, uint? sequence = null)
        {
            CheckList(identifiers);
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushStatusReq(handle, out error, ref used, ref identifiers.Block,
                                                        Checks.Flag(option));
                return End(rc, error, used, sequence, "P_FlushStatusReq");
            }
        }

        /// <summary>Writes setting values (P_FlushSettingValue).</summary>
        public uint WriteSettings(SettingValues values, bool option4 = false, bool option1 = false,
                                  uint? sequence = null)
        {
            if (values == null)
                throw new KorvaneArgumentException("values", "must not be null");
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushSettingValue(handle, out error, ref used, ref values.Block,
                                                           Checks.Flag(option4), Checks.Flag(option1));
                return End(rc, error, used, sequence, "P_FlushSettingValue");
            }
        }

        private static void CheckList(RequestList identifiers)
        {
            if (identifiers == null)
                throw new KorvaneArgumentException("identifiers", "must not be null");
            if (identifiers.Count == 0)
                throw new KorvaneArgumentException("identifiers", "a request list needs at least one identifier");
        }

        /// <summary>Announces a print job with the host's local time and two texts
        /// (P_SendPrintJob; cut to 16 and 32 UTF-16 code units, passed in place).
        /// Its answer carries PRINT_JOB_SEQUENCE, which this returns.</summary>
        public unsafe uint SendPrintJob(string firstText, string secondText = "")
        {
            if (firstText == null)
                throw new KorvaneArgumentException("firstText", "must not be null");
            if (secondText == null)
                throw new KorvaneArgumentException("secondText", "must not be null");
            int rc, error;
            lock (gate)
            {
                Begin(null);
                // A pinned string is zero-terminated UTF-16, as the library reads it.
                fixed (char* first = firstText)
                fixed (char* second = secondText)
                    rc = NativeMethods.P_SendPrintJob(handle, out error, first, second);
            }
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "P_SendPrintJob", ResultFamily.Session, error);
            return KorvaneConstants.PRINT_JOB_SEQUENCE;
        }

        /// <summary>Asks for the state of the job queue (P_QueryQueueStatus); the
        /// answer is a ReplyKind.ControlAnswer.</summary>
        public uint QueryQueue(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_QueryQueueStatus(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_QueryQueueStatus");
            }
        }

        /// <summary>Asks the printer to identify itself (P_WhoAreYou); the answer's
        /// PrinterInfo is its information.</summary>
        public uint WhoAreYou(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_WhoAreYou(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_WhoAreYou");
            }
        }

        /// <summary>
        /// Sends password operation <paramref name="operation"/> (P_PasswordSet):
        /// 0 and 3 carry an 8-byte value, 7 a 16-byte one, 1 and 4 none (pass
        /// null). A shorter value is padded with zero bytes. The value is copied
        /// into a buffer on the stack, outside the garbage-collected heap, which
        /// is wiped after the call; the caller's array is the caller's to clear.
        /// </summary>
        public unsafe uint SetPassword(int operation, byte[] value = null, uint? sequence = null)
        {
            byte* buffer = stackalloc byte[KorvaneConstants.PASSWORD_LONG_SIZE];
            return SetPassword(operation, value, sequence, (IntPtr)buffer);
        }

        // The password call with the caller's buffer of PASSWORD_LONG_SIZE
        // bytes, which holds the value during the call and is wiped after it.
        private unsafe uint SetPassword(int operation, byte[] value, uint? sequence, IntPtr scratch)
        {
            byte* buffer = (byte*)scratch;
            int size = operation == 0 || operation == 3 ? KorvaneConstants.PASSWORD_SHORT_SIZE
                : operation == 7 ? KorvaneConstants.PASSWORD_LONG_SIZE : 0;
            if (size == 0 && value != null)
                throw new KorvaneArgumentException("value", "password operation " + operation + " carries no value");
            if (size != 0 && (value == null || value.Length > size))
                throw new KorvaneArgumentException("value", "password operation " + operation +
                                                   " needs a value of up to " + size + " bytes");
            try
            {
                // Zero bytes pad a shorter value.
                Wipe(buffer, KorvaneConstants.PASSWORD_LONG_SIZE);
                for (int i = 0; value != null && i < value.Length; i++)
                    buffer[i] = value[i];
                lock (gate)
                {
                    int error, used = Begin(sequence);
                    int rc = NativeMethods.P_PasswordSet(handle, out error, ref used, operation,
                                                         size == KorvaneConstants.PASSWORD_SHORT_SIZE ? buffer : null,
                                                         size == KorvaneConstants.PASSWORD_LONG_SIZE ? buffer : null);
                    return End(rc, error, used, sequence, "P_PasswordSet");
                }
            }
            finally
            {
                Wipe(buffer, KorvaneConstants.PASSWORD_LONG_SIZE);
            }
        }

        // Volatile stores, so that the wipe of a buffer that is not read again
        // is not left out.
        private static unsafe void Wipe(byte* buffer, int count)
        {
            for (int i = 0; i < count; i++)
                System.Threading.Volatile.Write(ref buffer[i], 0);
        }
    }
}
