// SPDX-License-Identifier: MIT
using System;

namespace Korvane
{
    /// <summary>The channel of a session (SessionKind).</summary>
    public enum Channel
    {
        /// <summary>TCP 50700: commands, transfers, jobs.</summary>
        Main = KorvaneConstants.SESSION_STREAM_MAIN,
        /// <summary>UDP 50701 (bound locally too).</summary>
        Datagram = KorvaneConstants.SESSION_DATAGRAM,
        /// <summary>TCP 50702: the security lock.</summary>
        Secure = KorvaneConstants.SESSION_STREAM_SECURE,
        /// <summary>TCP 50703: receive only.</summary>
        Aux = KorvaneConstants.SESSION_STREAM_AUX,
    }

    /// <summary>What a reply is (ReplyKind).</summary>
    public enum ReplyKind
    {
        /// <summary>A header without body.</summary>
        Bare = KorvaneConstants.REPLY_KIND_BARE,
        /// <summary>Settings.</summary>
        Settings = KorvaneConstants.REPLY_KIND_SETTINGS,
        /// <summary>Properties.</summary>
        Properties = KorvaneConstants.REPLY_KIND_PROPERTIES,
        /// <summary>Status.</summary>
        Status = KorvaneConstants.REPLY_KIND_STATUS,
        /// <summary>The answer of TestUnitReady.</summary>
        UnitReady = KorvaneConstants.REPLY_KIND_UNIT_READY,
        /// <summary>The decoded tracks of ReadMagnetic.</summary>
        MagneticRead = KorvaneConstants.REPLY_KIND_MAGNETIC_READ,
        /// <summary>A control answer with a body (the queue's state).</summary>
        ControlAnswer = KorvaneConstants.REPLY_KIND_CONTROL_ANSWER,
        /// <summary>A PrinterInfo (the answer of WhoAreYou).</summary>
        PrinterInfo = KorvaneConstants.REPLY_KIND_PRINTER_INFO,
        /// <summary>Log data.</summary>
        LogData = KorvaneConstants.REPLY_KIND_LOG_DATA,
        /// <summary>Secured data.</summary>
        Secured = KorvaneConstants.REPLY_KIND_SECURED,
    }

    /// <summary>The planes and mode of PrintOnFilm.</summary>
    [Flags]
    public enum PrintSelection
    {
        /// <summary>Planes 1, 2 and 4.</summary>
        Planes124 = KorvaneConstants.PRINT_PLANES_1_2_4,
        /// <summary>Plane 8.</summary>
        Plane8 = KorvaneConstants.PRINT_PLANE_8,
        /// <summary>Plane 64.</summary>
        Plane64 = KorvaneConstants.PRINT_PLANE_64,
        /// <summary>Plane 32.</summary>
        Plane32 = KorvaneConstants.PRINT_PLANE_32,
        /// <summary>Print mode 1.</summary>
        Mode1 = KorvaneConstants.PRINT_MODE_1,
        /// <summary>Print mode 2.</summary>
        Mode2 = KorvaneConstants.PRINT_MODE_2,
    }

    /// <summary>Image planes and look-up-table planes.</summary>
    public enum Plane
    {
        /// <summary>Plane 1.</summary>
        P1 = KorvaneConstants.PLANE_1,
        /// <summary>Plane 2.</summary>
        P2 = KorvaneConstants.PLANE_2,
        /// <summary>Plane 4.</summary>
        P4 = KorvaneConstants.PLANE_4,
        /// <summary>Plane 8.</summary>
        P8 = KorvaneConstants.PLANE_8,
        /// <summary>Plane 32.</summary>
        P32 = KorvaneConstants.PLANE_32,
        /// <summary>Plane 64.</summary>
        P64 = KorvaneConstants.PLANE_64,
    }

    /// <summary>Magnetic track codes.</summary>
    public enum TrackCode
    {
        /// <summary>No track.</summary>
        None = 0,
        /// <summary>Track 1, 7-bit set, 69 characters.</summary>
        Track1Code7 = KorvaneConstants.MG_TRACK1_CODE7,
        /// <summary>Track 1, 6-bit set, 76 characters.</summary>
        Track1Code22 = KorvaneConstants.MG_TRACK1_CODE22,
        /// <summary>Track 1, 7-bit set, 69 characters.</summary>
        Track1Code23 = KorvaneConstants.MG_TRACK1_CODE23,
        /// <summary>Track 1, 6-bit set, 79 characters.</summary>
        Track1Code24 = KorvaneConstants.MG_TRACK1_CODE24,
        /// <summary>Track 2, 4-bit set, 37 characters.</summary>
        Track2Code36 = KorvaneConstants.MG_TRACK2_CODE36,
        /// <summary>Track 3, 4-bit set, 104 characters.</summary>
        Track3Code52 = KorvaneConstants.MG_TRACK3_CODE52,
        /// <summary>Track 3, 6-bit set, 79 characters.</summary>
        Track3Code54 = KorvaneConstants.MG_TRACK3_CODE54,
        /// <summary>Track 3, 7-bit set, 69 characters.</summary>
        Track3Code55 = KorvaneConstants.MG_TRACK3_CODE55,
    }
}
