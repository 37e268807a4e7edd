// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Net;
using System.Text;

namespace Korvane
{
    /// <summary>
    /// A printer's information record, as Connect, WhoAreYou and discovery
    /// return it: <see cref="Raw"/> holds the 104 bytes unchanged, and the
    /// properties read them in the layout that the guide gives (the bundled
    /// simulator's).
    /// </summary>
    public sealed class PrinterInfo
    {
        private readonly byte[] raw;

        /// <summary>Takes a copy of the 104 bytes at <paramref name="offset"/>.</summary>
        /// <param name="bytes">An array that holds a PrinterInfo record.</param>
        /// <param name="offset">Where the record starts in it.</param>
        /// <exception cref="ArgumentNullException"><paramref name="bytes"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException">The array holds no 104 bytes from <paramref name="offset"/>.</exception>
        public PrinterInfo(byte[] bytes, int offset = 0)
        {
            Checks.Range(bytes, offset, KorvaneConstants.PRINTER_INFO_SIZE, "bytes");
            raw = new byte[KorvaneConstants.PRINTER_INFO_SIZE];
            Buffer.BlockCopy(bytes, offset, raw, 0, raw.Length);
        }

        internal unsafe PrinterInfo(PrinterInfoBlock* block)
        {
            raw = new byte[KorvaneConstants.PRINTER_INFO_SIZE];
            for (int i = 0; i < raw.Length; i++)
                raw[i] = block->Bytes[i];
        }

        /// <summary>A copy of the 104 bytes.</summary>
        public byte[] Raw { get { return (byte[])raw.Clone(); } }

        /// <summary>Bytes 14-27: what tells printers apart.</summary>
        public byte[] Identity
        {
            get { return Slice(KorvaneConstants.PRINTER_IDENTITY_OFFSET, KorvaneConstants.PRINTER_IDENTITY_SIZE); }
        }

        /// <summary>Bytes 0-13: the model name.</summary>
        public string ModelName { get { return Text(0, 14); } }

        /// <summary>The identity read as text: the serial number.</summary>
        public string SerialNumber
        {
            get { return Text(KorvaneConstants.PRINTER_IDENTITY_OFFSET, KorvaneConstants.PRINTER_IDENTITY_SIZE); }
        }

        /// <summary>Bytes 28-43: the firmware version.</summary>
        public string FirmwareVersion { get { return Text(28, 16); } }

        /// <summary>Bytes 44-45, big-endian: the version of this layout.</summary>
        public int LayoutVersion { get { return raw[44] << 8 | raw[45]; } }

        /// <summary>Bytes 46-47: the channels listening (bit n for channel n).</summary>
        public IList<int> Channels
        {
            get
            {
                int bits = raw[46] << 8 | raw[47];
                var channels = new List<int>();
                for (int n = 0; n < 16; n++)
                    if ((bits & (1 << n)) != 0)
                        channels.Add(n);
                return channels;
            }
        }

        /// <summary>Bytes 48-63: the printer's first listening address; an
        /// IPv4-mapped one comes as IPv4.</summary>
        public IPAddress Address
        {
            get
            {
                byte[] v6 = Slice(48, 16);
                for (int i = 0; i < 10; i++)
                    if (v6[i] != 0)
                        return new IPAddress(v6);
                if (v6[10] == 0xFF && v6[11] == 0xFF)
                    return new IPAddress(new[] { v6[12], v6[13], v6[14], v6[15] });
                return new IPAddress(v6);
            }
        }

        /// <inheritdoc/>
        public override string ToString()
        {
            return "PrinterInfo(" + ModelName + ", " + SerialNumber + ", " + FirmwareVersion + ", " + Address + ")";
        }

        private byte[] Slice(int offset, int count)
        {
            var part = new byte[count];
            Buffer.BlockCopy(raw, offset, part, 0, count);
            return part;
        }

        private string Text(int offset, int count)
        {
            int end = Array.IndexOf(raw, (byte)0, offset, count);
            return Encoding.ASCII.GetString(raw, offset, (end < 0 ? offset + count : end) - offset);
        }
    }
}
