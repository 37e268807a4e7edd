// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;

namespace Korvane
{
    /// <summary>One track of a magnetic read, or one to write.</summary>
    public sealed class MagneticTrack
    {
        /// <summary>A track with its code and characters.</summary>
        /// <param name="code">The track's code, which sets its slot and character set.</param>
        /// <param name="characters">The characters, one byte each; not copied.</param>
        /// <exception cref="ArgumentNullException"><paramref name="characters"/> is null.</exception>
        public MagneticTrack(TrackCode code, byte[] characters)
        {
            Checks.NotNull(characters, "characters");
            Code = code;
            Characters = characters;
        }

        /// <summary>The track code.</summary>
        public TrackCode Code { get; private set; }
        /// <summary>The characters, one byte each.</summary>
        public byte[] Characters { get; private set; }
    }

    /// <summary>One reply of the printer, as CheckReply returns it.</summary>
    public sealed class Reply
    {
        private static readonly ReadOnlyCollection<MagneticTrack> NoTracks =
            new ReadOnlyCollection<MagneticTrack>(new MagneticTrack[0]);

        internal Reply(int result, uint status, uint sequence, ReplyKind? kind, byte[] body)
        {
            Status = status;
            Sequence = sequence;
            Kind = kind;
            Body = body;
            Tracks = kind == ReplyKind.MagneticRead ? DecodeTracks(body) : NoTracks;
            // Tracks that do not decode make the reply a message the binding
            // cannot read, raised as such where it is collected.
            Result = Tracks == null ? KorvaneConstants.RC_BAD_REPLY : result;
            if (Tracks == null)
                Tracks = NoTracks;
        }

        /// <summary>The exception that collecting this reply raises: the
        /// printer's error reply, or a message the library does not know;
        /// null for an answer.</summary>
        internal Exception Failure()
        {
            if (Result == KorvaneConstants.RC_ERROR_REPLY)
                return new ErrorReplyException(Result, ResultFamily.Session, "P_CheckReply", Status, this);
            if (Result == KorvaneConstants.RC_BAD_REPLY)
                return new BadReplyException(Result, ResultFamily.Session, "P_CheckReply", this);
            return null;
        }

        /// <summary>What P_CheckReply returned: 0 for a clean reply, 1 for a
        /// command reply whose status word is not 0, RC_ERROR_REPLY or
        /// RC_BAD_REPLY for the replies kept among the session's strays.</summary>
        public int Result { get; private set; }
        /// <summary>The reply's status word.</summary>
        public uint Status { get; private set; }
        /// <summary>Its sequence number, as the command methods return theirs.</summary>
        public uint Sequence { get; private set; }
        /// <summary>Its kind; null for a message that the library did not classify.</summary>
        public ReplyKind? Kind { get; private set; }
        /// <summary>The reply's data.</summary>
        public byte[] Body { get; private set; }
#if KORVANE_MEMORY
        /// <summary>The reply's data, read-only.</summary>
        public ReadOnlyMemory<byte> Memory { get { return Body; } }
#endif
        /// <summary>The decoded tracks of a magnetic read.</summary>
        public IReadOnlyList<MagneticTrack> Tracks { get; private set; }

        /// <summary>True for a clean reply: result 0 and status word 0.</summary>
        public bool Ok { get { return Result == 0 && Status == 0; } }

        /// <summary>The PrinterInfo of an identification answer, or null.</summary>
        public PrinterInfo PrinterInfo
        {
            get
            {
                return Kind == ReplyKind.PrinterInfo && Body.Length >= KorvaneConstants.PRINTER_INFO_SIZE
                    ? new PrinterInfo(Body) : null;
            }
        }

        /// <summary>For a unit-ready answer (data 01 LL PP 00): whether a card is in.</summary>
        public bool? CardLoaded
        {
            get { return Kind == ReplyKind.UnitReady && Body.Length >= 3 ? Body[1] != 0 : (bool?)null; }
        }

        /// <summary>For a unit-ready answer: the card's position code.</summary>
        public int? Position
        {
            get { return Kind == ReplyKind.UnitReady && Body.Length >= 3 ? Body[2] : (int?)null; }
        }

        /// <summary>The items of a settings, properties or status answer by
        /// identifier: identifier, item length, value length n, n bytes.</summary>
        /// <returns>Each item's value by its identifier; an item cut short ends the reading.</returns>
        public IDictionary<int, byte[]> Items()
        {
            var items = new Dictionary<int, byte[]>();
            int at = 0;
            while (at + 3 <= Body.Length)
            {
                int identifier = Body[at], step = Body[at + 1], n = Body[at + 2];
                if (at + 3 + n > Body.Length)
                    break;
                var value = new byte[n];
                Buffer.BlockCopy(Body, at + 3, value, 0, n);
                items[identifier] = value;
                at += 2 + step;
            }
            return items;
        }

        // A magnetic read comes decoded: 8, the reply's byte, the number of
        // tracks N, then N times code, count L, L characters. Null for a body
        // that does not hold that.
        private static ReadOnlyCollection<MagneticTrack> DecodeTracks(byte[] body)
        {
            if (body.Length < 3 || body[0] != 8)
                return null;
            var tracks = new List<MagneticTrack>();
            int at = 3;
            for (int i = 0; i < body[2]; i++)
            {
                if (at + 2 > body.Length || at + 2 + body[at + 1] > body.Length)
                    return null;
                var characters = new byte[body[at + 1]];
                Buffer.BlockCopy(body, at + 2, characters, 0, characters.Length);
                tracks.Add(new MagneticTrack((TrackCode)body[at], characters));
                at += 2 + characters.Length;
            }
            return tracks.AsReadOnly();
        }
    }
}
