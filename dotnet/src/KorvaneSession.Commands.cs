// SPDX-License-Identifier: MIT
using System;

namespace Korvane
{
    // The command methods: one per command export. Each sends one message and
    // returns the sequence number it carries; see KorvaneSession. Every one
    // throws ObjectDisposedException on a closed session,
    // ChannelNotSupportedException on a channel that does not carry it and
    // KorvaneSocketException when the send fails; refused arguments are
    // ArgumentExceptions that name the parameter, and nothing is sent then.
    public sealed partial class KorvaneSession
    {
        // ---- the mechanism

        /// <summary>Asks whether the unit is ready (P_TestUnitReady); the answer is
        /// a ReplyKind.UnitReady with CardLoaded and Position.</summary>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint TestUnitReady(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_TestUnitReady(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_TestUnitReady", "sequence");
            }
        }

        /// <summary>Asks for the card's position (P_ReadPosition).</summary>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint ReadPosition(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_ReadPosition(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_ReadPosition", "sequence");
            }
        }

        /// <summary>Rezeroes the unit (P_RezeroUnit).</summary>
        /// <param name="mode">The mode; its low 5 bits are sent.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint RezeroUnit(int mode = 0, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_RezeroUnit(handle, out error, ref used, mode);
                return End(rc, error, used, sequence, "P_RezeroUnit", "mode");
            }
        }

        /// <summary>Loads a card (P_LoadCard).</summary>
        /// <param name="position">The position to load it to, 0 to 5.</param>
        /// <param name="bit4">Sets bit 4 of the command.</param>
        /// <param name="bit7">Sets bit 7 of the command.</param>
        /// <param name="option">Sets the command's option bit.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="position"/> is outside 0 to 5.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint LoadCard(int position, bool bit4 = false, bool bit7 = false, bool option = false,
                             uint? sequence = null)
        {
            Checks.Within(position, 0, 5, "position");
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_LoadCard(handle, out error, ref used, position, Checks.Flag(bit4),
                                                  Checks.Flag(bit7), Checks.Flag(option));
                return End(rc, error, used, sequence, "P_LoadCard", "position");
            }
        }

        /// <summary>Moves the card (P_MoveCard).</summary>
        /// <param name="position">The position to move it to, 0 to 5.</param>
        /// <param name="bit4">Sets bit 4 of the command.</param>
        /// <param name="bit7">Sets bit 7 of the command.</param>
        /// <param name="option">Sets the command's option bit.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="position"/> is outside 0 to 5.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint MoveCard(int position, bool bit4 = false, bool bit7 = false, bool option = false,
                             uint? sequence = null)
        {
            Checks.Within(position, 0, 5, "position");
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_MoveCard(handle, out error, ref used, position, Checks.Flag(bit4),
                                                  Checks.Flag(bit7), Checks.Flag(option));
                return End(rc, error, used, sequence, "P_MoveCard", "position");
            }
        }

        /// <summary>Switches the IC station's two contacts (P_ICControl).</summary>
        /// <param name="first">The first contact: 0 or 1.</param>
        /// <param name="second">The second contact: 0 or 1.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException">A contact is neither 0 nor 1.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint IcControl(int first, int second, uint? sequence = null)
        {
            Checks.Within(first, 0, 1, "first");
            Checks.Within(second, 0, 1, "second");
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_ICControl(handle, out error, ref used, first, second);
                return End(rc, error, used, sequence, "P_ICControl", "first");
            }
        }

        // ---- printing

        /// <summary>Prints the selected planes onto the film (P_PrintOnFilm).</summary>
        /// <param name="selection">At least one plane, optionally with Mode1 or Mode2.</param>
        /// <param name="bit5">Sets bit 5 of the command.</param>
        /// <param name="option">Sets the command's option bit.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentException"><paramref name="selection"/> holds no plane, or is refused.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint PrintOnFilm(PrintSelection selection, bool bit5 = false, bool option = false, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_PrintOnFilm(handle, out error, ref used, (int)selection, Checks.Flag(bit5),
                                                     Checks.Flag(option));
                return End(rc, error, used, sequence, "P_PrintOnFilm", "selection");
            }
        }

        /// <summary>Prints plane 8 alone as a security print (P_SecurityPrint).</summary>
        /// <param name="selection">Plane8, the one selection this command takes.</param>
        /// <param name="bit5">Sets bit 5 of the command.</param>
        /// <param name="option">Sets the command's option bit.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentException"><paramref name="selection"/> is not Plane8.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint SecurityPrint(PrintSelection selection = PrintSelection.Plane8, bool bit5 = false,
                                  bool option = false, uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_SecurityPrint(handle, out error, ref used, (int)selection, Checks.Flag(bit5),
                                                       Checks.Flag(option));
                return End(rc, error, used, sequence, "P_SecurityPrint", "selection");
            }
        }

        /// <summary>Transfers the printed film onto the card (P_PrintOnCard).</summary>
        /// <param name="position">The card's position: 0 or 5.</param>
        /// <param name="bit4">Sets bit 4 of the command.</param>
        /// <param name="value">A byte for the printer; its low 8 bits are sent as they are.</param>
        /// <param name="bit5">Sets bit 5 of the command.</param>
        /// <param name="option">Sets the command's option bit.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="position"/> is neither 0 nor 5.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint PrintOnCard(int position = 0, bool bit4 = false, int value = 0, bool bit5 = false,
                                bool option = false, uint? sequence = null)
        {
            if (position != 0 && position != 5)
                throw new ArgumentOutOfRangeException("position", position, "the film goes onto the card at position 0 or 5");
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_PrintOnCard(handle, out error, ref used, position, Checks.Flag(bit4), value,
                                                     Checks.Flag(bit5), Checks.Flag(option));
                return End(rc, error, used, sequence, "P_PrintOnCard", "position");
            }
        }

        // ---- the magnetic stripe

        // The codes that each of the three slots takes.
        private static readonly TrackCode[][] SlotCodes =
        {
            new[] { TrackCode.Track1Code7, TrackCode.Track1Code22, TrackCode.Track1Code23, TrackCode.Track1Code24 },
            new[] { TrackCode.Track2Code36 },
            new[] { TrackCode.Track3Code52, TrackCode.Track3Code54, TrackCode.Track3Code55 },
        };

        private static void CheckSlot(TrackCode code, int slot, string name)
        {
            if (code != TrackCode.None && Array.IndexOf(SlotCodes[slot], code) < 0)
                throw new ArgumentOutOfRangeException(name, code, code + " is no code of track " + (slot + 1));
        }

        /// <summary>Asks the encoder to read the tracks whose codes are not None
        /// (P_ReadMG); the answer's Tracks are decoded.</summary>
        /// <param name="track1">Track 1's code (Track1...), or None.</param>
        /// <param name="track2">Track 2's code (Track2...), or None.</param>
        /// <param name="track3">Track 3's code (Track3...), or None.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException">A code is not one of its track's.</exception>
        /// <exception cref="ArgumentException">All three codes are None.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint ReadMagnetic(TrackCode track1, TrackCode track2 = TrackCode.None, TrackCode track3 = TrackCode.None,
                                 uint? sequence = null)
        {
            CheckSlot(track1, 0, "track1");
            CheckSlot(track2, 1, "track2");
            CheckSlot(track3, 2, "track3");
            if (track1 == TrackCode.None && track2 == TrackCode.None && track3 == TrackCode.None)
                throw new ArgumentException("name at least one track to read", "track1");
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_ReadMG(handle, out error, ref used, (int)track1, (int)track2, (int)track3);
                return End(rc, error, used, sequence, "P_ReadMG", "track1");
            }
        }

        /// <summary>Writes one to three tracks (P_WriteMG); a null track is left
        /// out. The characters are read in place; the library cuts those past
        /// the code's maximum.</summary>
        /// <param name="track1">What to write on track 1, or null.</param>
        /// <param name="track2">What to write on track 2, or null.</param>
        /// <param name="track3">What to write on track 3, or null.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException">A track's code is not one of its slot's.</exception>
        /// <exception cref="ArgumentException">All three tracks are null, or one has no characters.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public unsafe uint WriteMagnetic(MagneticTrack track1, MagneticTrack track2 = null, MagneticTrack track3 = null,
                                         uint? sequence = null)
        {
            var tracks = new[] { track1, track2, track3 };
            for (int slot = 0; slot < 3; slot++)
            {
                string name = "track" + (slot + 1);
                if (tracks[slot] == null)
                    continue;
                CheckSlot(tracks[slot].Code, slot, name);
                if (tracks[slot].Code == TrackCode.None || tracks[slot].Characters.Length == 0)
                    throw new ArgumentException("a track to write needs a code and at least one character", name);
            }
            if (track1 == null && track2 == null && track3 == null)
                throw new ArgumentException("give at least one track to write", "track1");
            byte[] c1 = Characters(track1), c2 = Characters(track2), c3 = Characters(track3);
            lock (gate)
            {
                int error, used = Begin(sequence), rc;
                fixed (byte* p1 = c1)
                fixed (byte* p2 = c2)
                fixed (byte* p3 = c3)
                    rc = NativeMethods.P_WriteMG(handle, out error, ref used, Code(track1), Length(track1), p1,
                                                 Code(track2), Length(track2), p2, Code(track3), Length(track3), p3);
                return End(rc, error, used, sequence, "P_WriteMG", "track1");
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
        /// <param name="data">The plane's bytes, at least one.</param>
        /// <param name="plane">The plane.</param>
        /// <param name="flag">Marks the plane.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="data"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="data"/> is empty.</exception>
        /// <exception cref="ArgumentException"><paramref name="plane"/> is refused.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint ImageOut(byte[] data, Plane plane, bool flag = false, uint? sequence = null)
        {
            Checks.NotNull(data, "data");
            if (data.Length == 0)
                throw new ArgumentOutOfRangeException("data", "an image plane has at least one byte");
            return ImageOut(data, 0, data.Length, plane, flag, sequence);
        }

        /// <summary>Sends <paramref name="count"/> bytes of <paramref name="data"/>
        /// from <paramref name="offset"/> as one image plane (P_ImageOut), copied
        /// unchanged onto the wire.</summary>
        /// <param name="data">The array that holds the plane.</param>
        /// <param name="offset">Where the plane starts in it.</param>
        /// <param name="count">The plane's length, at least 1.</param>
        /// <param name="plane">The plane.</param>
        /// <param name="flag">Marks the plane.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="data"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException">The range lies outside the array, or is empty.</exception>
        /// <exception cref="ArgumentException"><paramref name="plane"/> is refused.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public unsafe uint ImageOut(byte[] data, int offset, int count, Plane plane, bool flag = false,
                                    uint? sequence = null)
        {
            Checks.Range(data, offset, count, "data");
            if (count == 0)
                throw new ArgumentOutOfRangeException("count", count, "an image plane has at least one byte");
            fixed (byte* pinned = data)
                return ImageOut(pinned + offset, count, plane, flag, sequence);
        }

        /// <summary>Sends a whole array as one look-up table (P_LUTOut).</summary>
        /// <param name="data">The table's bytes (none allowed).</param>
        /// <param name="plane">P1, P2, P4 or P8.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="data"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="plane"/> has no look-up table.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint LutOut(byte[] data, Plane plane, uint? sequence = null)
        {
            Checks.NotNull(data, "data");
            return LutOut(data, 0, data.Length, plane, sequence);
        }

        /// <summary>Sends <paramref name="count"/> bytes (0 allowed) from
        /// <paramref name="offset"/> as one look-up table (P_LUTOut).</summary>
        /// <param name="data">The array that holds the table.</param>
        /// <param name="offset">Where the table starts in it.</param>
        /// <param name="count">The table's length.</param>
        /// <param name="plane">P1, P2, P4 or P8.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="data"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException">The range lies outside the array, or
        /// <paramref name="plane"/> has no look-up table.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public unsafe uint LutOut(byte[] data, int offset, int count, Plane plane, uint? sequence = null)
        {
            Checks.Range(data, offset, count, "data");
            fixed (byte* pinned = data)
                return LutOut(count == 0 ? null : pinned + offset, count, plane, sequence);
        }

#if KORVANE_SPAN
        /// <summary>Sends the span as one image plane (P_ImageOut), read in place.</summary>
        /// <param name="data">The plane's bytes, at least one.</param>
        /// <param name="plane">The plane.</param>
        /// <param name="flag">Marks the plane.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="data"/> is empty.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public unsafe uint ImageOut(ReadOnlySpan<byte> data, Plane plane, bool flag = false, uint? sequence = null)
        {
            if (data.Length == 0)
                throw new ArgumentOutOfRangeException("data", "an image plane has at least one byte");
            fixed (byte* pinned = data)
                return ImageOut(pinned, data.Length, plane, flag, sequence);
        }

        /// <summary>Sends the span as one look-up table (P_LUTOut), read in place.</summary>
        /// <param name="data">The table's bytes (none allowed).</param>
        /// <param name="plane">P1, P2, P4 or P8.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="plane"/> has no look-up table.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public unsafe uint LutOut(ReadOnlySpan<byte> data, Plane plane, uint? sequence = null)
        {
            fixed (byte* pinned = data)
                return LutOut(data.Length == 0 ? null : pinned, data.Length, plane, sequence);
        }
#endif

        // The library refuses a null pointer even for 0 bytes; an empty range
        // is passed as the address of a byte of its own that is never read.
        private static readonly byte[] Empty = new byte[1];

        private unsafe uint ImageOut(byte* data, int count, Plane plane, bool flag, uint? sequence)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_ImageOut(handle, out error, ref used, data, count, (int)plane, Checks.Flag(flag));
                if (rc == KorvaneConstants.RC_SEND_QUEUE_FULL && kept == 0 && !composingAsync)
                {
                    // A plane larger than the library keeps for a non-blocking
                    // send (64 MiB with its header) goes in blocking mode, under
                    // the lock; nothing is kept, so switching sends nothing.
                    int ignored;
                    NativeMethods.PL_SetNonBlocking(handle, out ignored, 0);
                    rc = NativeMethods.P_ImageOut(handle, out error, ref used, data, count, (int)plane, Checks.Flag(flag));
                    NativeMethods.PL_SetNonBlocking(handle, out ignored, 1);
                }
                return End(rc, error, used, sequence, "P_ImageOut", "plane");
            }
        }

        private unsafe uint LutOut(byte* data, int count, Plane plane, uint? sequence)
        {
            if (plane != Plane.P1 && plane != Plane.P2 && plane != Plane.P4 && plane != Plane.P8)
                throw new ArgumentOutOfRangeException("plane", plane, "look-up tables exist for P1, P2, P4 and P8");
            fixed (byte* empty = Empty)
                lock (gate)
                {
                    int error, used = Begin(sequence);
                    int rc = NativeMethods.P_LUTOut(handle, out error, ref used, data == null ? empty : data, count,
                                                    (int)plane);
                    return End(rc, error, used, sequence, "P_LUTOut", "plane");
                }
        }

        // ---- settings, status and management

        /// <summary>Asks for settings (P_FlushSettingReq). The answer is a
        /// ReplyKind.Settings; Reply.Items reads it.</summary>
        /// <param name="identifiers">The settings to ask for.</param>
        /// <param name="factory">The factory settings instead of the current ones.</param>
        /// <param name="option">Sets the request's option byte.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="identifiers"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="identifiers"/> is empty.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint RequestSettings(RequestList identifiers, bool factory = false, bool option = false,
                                    uint? sequence = null)
        {
            CheckList(identifiers);
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushSettingReq(handle, out error, ref used, ref identifiers.Block,
                                                         factory ? 0 : 1, Checks.Flag(option));
                return End(rc, error, used, sequence, "P_FlushSettingReq", "identifiers");
            }
        }

        /// <summary>Asks for properties (P_FlushPropertyReq).</summary>
        /// <param name="identifiers">The properties to ask for.</param>
        /// <param name="option">Sets the request's option byte.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="identifiers"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="identifiers"/> is empty.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint RequestProperties(RequestList identifiers, bool option = false, uint? sequence = null)
        {
            CheckList(identifiers);
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushPropertyReq(handle, out error, ref used, ref identifiers.Block,
                                                          Checks.Flag(option));
                return End(rc, error, used, sequence, "P_FlushPropertyReq", "identifiers");
            }
        }

        /// <summary>Asks for status (P_FlushStatusReq).</summary>
        /// <param name="identifiers">The status items to ask for.</param>
        /// <param name="option">Sets the request's option byte.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="identifiers"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="identifiers"/> is empty.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint RequestStatus(RequestList identifiers, bool option = false, uint? sequence = null)
        {
            CheckList(identifiers);
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushStatusReq(handle, out error, ref used, ref identifiers.Block,
                                                        Checks.Flag(option));
                return End(rc, error, used, sequence, "P_FlushStatusReq", "identifiers");
            }
        }

        /// <summary>Writes setting values (P_FlushSettingValue).</summary>
        /// <param name="values">The values to write.</param>
        /// <param name="option4">Sets 4 in the request's option byte.</param>
        /// <param name="option1">Sets 1 in the request's option byte.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="values"/> is null.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint WriteSettings(SettingValues values, bool option4 = false, bool option1 = false,
                                  uint? sequence = null)
        {
            Checks.NotNull(values, "values");
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_FlushSettingValue(handle, out error, ref used, ref values.Block,
                                                           Checks.Flag(option4), Checks.Flag(option1));
                return End(rc, error, used, sequence, "P_FlushSettingValue", "values");
            }
        }

        private static void CheckList(RequestList identifiers)
        {
            Checks.NotNull(identifiers, "identifiers");
            if (identifiers.Count == 0)
                throw new ArgumentException("a request list needs at least one identifier", "identifiers");
        }

        /// <summary>Announces a print job with the host's local time and two texts
        /// (P_SendPrintJob). Its answer carries PRINT_JOB_SEQUENCE, which this returns.</summary>
        /// <param name="firstText">Up to 16 UTF-16 code units; a longer text is cut at a whole code point.</param>
        /// <param name="secondText">Up to 32 UTF-16 code units, cut as the first.</param>
        /// <returns>PRINT_JOB_SEQUENCE.</returns>
        /// <exception cref="ArgumentNullException">A text is null.</exception>
        /// <exception cref="ArgumentException">A text holds U+0000.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public unsafe uint SendPrintJob(string firstText, string secondText = "")
        {
            string first = Checks.JobText(firstText, KorvaneConstants.JOB_TEXT1_UNITS, "firstText");
            string second = Checks.JobText(secondText, KorvaneConstants.JOB_TEXT2_UNITS, "secondText");
            lock (gate)
            {
                Begin(null);
                int rc, error;
                // A pinned string is zero-terminated UTF-16, as the library reads it.
                fixed (char* one = first)
                fixed (char* two = second)
                    rc = NativeMethods.P_SendPrintJob(handle, out error, one, two);
                Sent(rc, error, "P_SendPrintJob", "firstText");
            }
            return KorvaneConstants.PRINT_JOB_SEQUENCE;
        }

        /// <summary>Asks for the state of the job queue (P_QueryQueueStatus); the
        /// answer is a ReplyKind.ControlAnswer.</summary>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint QueryQueue(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_QueryQueueStatus(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_QueryQueueStatus", "sequence");
            }
        }

        /// <summary>Asks the printer to identify itself (P_WhoAreYou); the answer's
        /// PrinterInfo is its information.</summary>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
        public uint WhoAreYou(uint? sequence = null)
        {
            lock (gate)
            {
                int error, used = Begin(sequence);
                int rc = NativeMethods.P_WhoAreYou(handle, out error, ref used);
                return End(rc, error, used, sequence, "P_WhoAreYou", "sequence");
            }
        }

        /// <summary>
        /// Sends a password operation (P_PasswordSet). A shorter value is
        /// padded with zero bytes. The value is copied into a buffer on the
        /// stack, outside the garbage-collected heap, which is wiped after the
        /// call; the caller's array is the caller's to clear.
        /// </summary>
        /// <param name="operation">0 or 3 (an 8-byte value), 7 (a 16-byte value), 1 or 4 (no value).</param>
        /// <param name="value">The value, or null for operations 1 and 4.</param>
        /// <param name="sequence">The sequence number to send; null for the session's next one.</param>
        /// <returns>The sequence number sent.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="operation"/> is no password operation.</exception>
        /// <exception cref="ArgumentNullException">The operation needs a value and none is given.</exception>
        /// <exception cref="ArgumentException">The value is too long, or given to an operation that takes none.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The command cannot go on this channel, or the send failed.</exception>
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
            if (operation != 0 && operation != 1 && operation != 3 && operation != 4 && operation != 7)
                throw new ArgumentOutOfRangeException("operation", operation, "the password operations are 0, 1, 3, 4 and 7");
            int size = operation == 0 || operation == 3 ? KorvaneConstants.PASSWORD_SHORT_SIZE
                : operation == 7 ? KorvaneConstants.PASSWORD_LONG_SIZE : 0;
            if (size == 0 && value != null)
                throw new ArgumentException("password operation " + operation + " carries no value: pass null", "value");
            if (size != 0 && value == null)
                throw new ArgumentNullException("value", "password operation " + operation + " needs a value of up to " +
                                                size + " bytes");
            if (size != 0 && value.Length > size)
                throw new ArgumentException("password operation " + operation + " takes a value of up to " + size +
                                            " bytes, not " + value.Length, "value");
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
                    return End(rc, error, used, sequence, "P_PasswordSet", "value");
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
