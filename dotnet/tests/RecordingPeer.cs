// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Threading;

namespace Korvane.Tests
{
    /// <summary>
    /// A stand-in printer on the main channel of a loopback address that
    /// answers nothing by itself and keeps every message it receives whole:
    /// the test scripts what it sends (<see cref="Send"/>). The simulator
    /// prints only a message's first 64 bytes and masks password values; the
    /// byte-for-byte comparisons need all of them.
    ///
    /// Each connection gets the acceptance message first (the acceptance
    /// header, class 0xF3 code 2, and a PrinterInfo with the serial number
    /// PEER). A message is cut from the stream by its header: bytes 4-7 hold
    /// the number of 4-byte words after the first 8 bytes.
    ///
    /// A peer made with reading false reads nothing after the acceptance
    /// until <see cref="StartReading"/>: a printer that stopped reading,
    /// whose window shuts once the socket buffers are full.
    /// </summary>
    internal sealed class RecordingPeer : IDisposable
    {
        private readonly TcpListener listener;
        private readonly Thread acceptor;
        private readonly List<byte[]> messages = new List<byte[]>();
        private readonly List<TcpClient> clients = new List<TcpClient>();
        private static readonly Random Pick = new Random();
        private const int MainPort = 50700; // the main channel, SESSION_STREAM_MAIN
        private readonly ManualResetEventSlim reading;

        internal RecordingPeer(bool reading = true)
        {
            this.reading = new ManualResetEventSlim(reading);
            Exception last = null;
            for (int attempt = 0; attempt < 8 && listener == null; attempt++)
            {
                string address;
                lock (Pick)
                    address = "127." + Pick.Next(1, 255) + "." + Pick.Next(0, 256) + "." + Pick.Next(1, 255);
                var candidate = new TcpListener(IPAddress.Parse(address), MainPort);
                try
                {
                    candidate.Start();
                    listener = candidate;
                    Address = address;
                }
                catch (SocketException e)
                {
                    last = e;
                }
            }
            if (listener == null)
                throw new InvalidOperationException("no free loopback address for the peer", last);
            acceptor = new Thread(Accept) { IsBackground = true };
            acceptor.Start();
        }

        internal string Address { get; private set; }

        /// <summary>Answers each message it receives with a bare command reply
        /// to its sequence number.</summary>
        internal bool AnswersEach { get; set; }

        /// <summary>Starts reading (on a peer made with reading false).</summary>
        internal void StartReading()
        {
            reading.Set();
        }

        /// <summary>Resets every connection (a close with no linger sends RST),
        /// as a printer that lost power and came back would.</summary>
        internal void Reset()
        {
            lock (clients)
                foreach (TcpClient client in clients)
                {
                    client.Client.LingerState = new LingerOption(true, 0);
                    client.Close();
                }
        }

        private static byte[] Acceptance()
        {
            var message = new byte[16 + KorvaneConstants.PRINTER_INFO_SIZE];
            message[0] = 0xF3;
            message[2] = 2;
            message[7] = (byte)((message.Length - 8) / 4);
            byte[] serial = System.Text.Encoding.ASCII.GetBytes("PEER");
            Buffer.BlockCopy(serial, 0, message, 16 + KorvaneConstants.PRINTER_IDENTITY_OFFSET, serial.Length);
            return message;
        }

        private void Accept()
        {
            try
            {
                while (true)
                {
                    TcpClient client = listener.AcceptTcpClient();
                    lock (clients)
                        clients.Add(client);
                    var reader = new Thread(() => Read(client)) { IsBackground = true };
                    reader.Start();
                }
            }
            catch (Exception)
            {
                // The listener was stopped.
            }
        }

        /// <summary>A reply as the printer sends it: class 0xF1 (a command
        /// reply) or 0xF3 (a control reply), code, status word, sequence
        /// number and a body of whole 4-byte words.</summary>
        internal static byte[] Reply(byte type, int code, uint status, uint sequence, byte[] body = null)
        {
            body = body ?? new byte[0];
            if (body.Length % 4 != 0)
                throw new ArgumentException("a body is whole 4-byte words");
            var message = new byte[16 + body.Length];
            message[0] = type;
            message[1] = (byte)(code >> 8);
            message[2] = (byte)code;
            int words = (message.Length - 8) / 4;
            for (int i = 0; i < 4; i++)
            {
                message[4 + i] = (byte)(words >> (24 - 8 * i));
                message[8 + i] = (byte)(status >> (24 - 8 * i));
                message[12 + i] = (byte)(sequence >> (24 - 8 * i));
            }
            Buffer.BlockCopy(body, 0, message, 16, body.Length);
            return message;
        }

        /// <summary>A bare command reply to <paramref name="sequence"/>.</summary>
        internal static byte[] Answer(uint sequence)
        {
            return Reply(0xF1, 1, 0, sequence);
        }

        /// <summary>Sends bytes on the newest connection, in one write.</summary>
        internal void Send(params byte[][] messages)
        {
            TcpClient client;
            lock (clients)
                client = clients[clients.Count - 1];
            var all = new List<byte>();
            foreach (byte[] message in messages)
                all.AddRange(message);
            client.GetStream().Write(all.ToArray(), 0, all.Count);
        }

        /// <summary>The sequence number of a received message.</summary>
        internal static uint Sequence(byte[] message)
        {
            return (uint)(message[12] << 24 | message[13] << 16 | message[14] << 8 | message[15]);
        }

        private void Read(TcpClient client)
        {
            try
            {
                NetworkStream stream = client.GetStream();
                byte[] acceptance = Acceptance();
                stream.Write(acceptance, 0, acceptance.Length);
                reading.Wait();
                while (true)
                {
                    byte[] head = ReadExactly(stream, 8);
                    if (head == null)
                        return;
                    int words = head[4] << 24 | head[5] << 16 | head[6] << 8 | head[7];
                    byte[] rest = ReadExactly(stream, words * 4);
                    if (rest == null)
                        return;
                    var message = new byte[8 + rest.Length];
                    Buffer.BlockCopy(head, 0, message, 0, 8);
                    Buffer.BlockCopy(rest, 0, message, 8, rest.Length);
                    lock (messages)
                    {
                        messages.Add(message);
                        Monitor.PulseAll(messages);
                    }
                    if (AnswersEach)
                    {
                        byte[] answer = Answer(Sequence(message));
                        stream.Write(answer, 0, answer.Length);
                    }
                }
            }
            catch (IOException)
            {
                // The connection was closed.
            }
            catch (ObjectDisposedException)
            {
            }
            catch (InvalidOperationException)
            {
                // Reset closed the client before its stream was taken.
            }
        }

        private static byte[] ReadExactly(Stream stream, int count)
        {
            var buffer = new byte[count];
            for (int at = 0; at < count;)
            {
                int n = stream.Read(buffer, at, count - at);
                if (n == 0)
                    return null;
                at += n;
            }
            return buffer;
        }

        /// <summary>Waits at most 5 s (or <paramref name="timeoutMs"/>) until n
        /// messages have arrived; returns them all.</summary>
        internal List<byte[]> WaitFor(int n, int timeoutMs = 5000)
        {
            var clock = Stopwatch.StartNew();
            lock (messages)
            {
                while (messages.Count < n && clock.ElapsedMilliseconds < timeoutMs)
                    Monitor.Wait(messages, 200);
                return new List<byte[]>(messages);
            }
        }

        public void Dispose()
        {
            reading.Set();
            listener.Stop();
            lock (clients)
                foreach (TcpClient client in clients)
                    client.Close();
        }
    }
}
