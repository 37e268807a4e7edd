// SPDX-License-Identifier: MIT
using System;
using System.IO;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>The guide's C# program, compiled and run as written against
    /// the simulator.</summary>
    [TestFixture]
    public class GuideTest
    {
        [Test]
        public void TheGuidesCardJobRuns()
        {
            string output = RunExample("guide_csharp");
            StringAssert.Contains("printer SIM0000001", output);
            StringAssert.Contains("track 1 reads back as written", output);
            StringAssert.Contains("status items: 1 3", output);
        }

        [Test]
        public void TheGuidesOverlappingCallsRun()
        {
            string output = RunExample("guide_csharp_async");
            StringAssert.Contains("card loaded: False", output);
            StringAssert.Contains("status items: 1 3", output);
            StringAssert.Contains("printer SIM0000001", output);
            StringAssert.Contains("the wait was cancelled", output);
        }

        // Compiles the guide's example of that name and runs it against the
        // simulator; its output.
        private static string RunExample(string name)
        {
            string guide = File.ReadAllText(Path.Combine(Paths.Source, "docs", "guide.md"));
            Match example = Regex.Match(guide, @"<!-- example: " + name + @" -->\s*```csharp\n(.*?)\n```", RegexOptions.Singleline);
            Assert.IsTrue(example.Success, "docs/guide.md has no C# example marked " + name);
            string dir = Path.Combine(Path.GetTempPath(), "korvane-guide-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(dir);
            try
            {
                string source = Path.Combine(dir, "Example.cs"), program = Path.Combine(dir, "Example.exe");
                File.WriteAllText(source, example.Groups[1].Value);
                string binding = Paths.Get("KORVANE_BINDING");
                Run.Program(Paths.Get("KORVANE_MCS"), "-nologo -warnaserror+ -r:" + binding + " -out:" + program + " " + source);
                // Beside the program, as an application ships the binding.
                File.Copy(binding, Path.Combine(dir, "Korvane.dll"));
                File.Copy(binding + ".config", Path.Combine(dir, "Korvane.dll.config"));
                using (Printer printer = Printer.OnLoopback())
                    return Run.Program(Paths.Get("KORVANE_MONO"), program + " " + printer.Address);
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }
    }
}
