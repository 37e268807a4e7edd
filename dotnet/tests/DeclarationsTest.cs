// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>The declarations and the generated tables against the C header
    /// and the module's export lists.</summary>
    [TestFixture]
    public class DeclarationsTest
    {
        private static readonly Assembly Binding = typeof(KorvaneSession).Assembly;
        private static readonly Type Native = Binding.GetType("Korvane.NativeMethods", true);

        private static Type Internal(string name)
        {
            return Binding.GetType("Korvane." + name, true);
        }

        // C parameter types as the header spells them (spaces removed), and the
        // C# types each may be declared with.
        private static Dictionary<string, Type[]> CTypes()
        {
            Type session = Internal("SessionHandle");
            return new Dictionary<string, Type[]>
            {
                { "int32_t", new[] { typeof(int) } },
                { "uint32_t", new[] { typeof(uint) } },
                { "int32_t*", new[] { typeof(int).MakeByRefType(), typeof(int*) } },
                { "constint32_t*", new[] { typeof(int).MakeByRefType(), typeof(int*) } },
                { "uint8_t*", new[] { typeof(byte*) } },
                { "constuint8_t*", new[] { typeof(byte*) } },
                { "void*", new[] { typeof(void*), typeof(IntPtr) } },
                { "PrinterSession*", new[] { session, typeof(IntPtr) } },
                { "constPrinterSession*", new[] { session, typeof(IntPtr) } },
                { "KorvaneSocket*", new[] { typeof(UIntPtr).MakeByRefType() } },
                { "int64_t*", new[] { typeof(long).MakeByRefType() } },
                { "PrinterSession**", new[] { session.MakeByRefType() } },
                { "PrinterInfo*", new[] { Internal("PrinterInfoBlock").MakeByRefType() } },
                { "PrinterList**", new[] { typeof(IntPtr).MakeByRefType() } },
                { "InfoRequestList*", new[] { Internal("InfoRequestListBlock").MakeByRefType() } },
                { "SettingValueList*", new[] { Internal("SettingValueListBlock").MakeByRefType() } },
                { "constUtf16Unit*", new[] { typeof(char*) } },
            };
        }

        private static string Read(params string[] parts)
        {
            return File.ReadAllText(Path.Combine(new[] { Paths.Source }.Concat(parts).ToArray()));
        }

        /// <summary>{name: (result type, [parameter types])} of every export.</summary>
        private static Dictionary<string, Tuple<string, List<string>>> HeaderPrototypes()
        {
            var found = new Dictionary<string, Tuple<string, List<string>>>();
            var pattern = new Regex(@"KORVANE_API\s+(\w+)\s+KORVANE_CALL\s+(\w+)\s*\(([^)]*)\)\s*;");
            foreach (Match m in pattern.Matches(Read("include", "korvane.h")))
            {
                var types = m.Groups[3].Value.Split(',').Select(p =>
                {
                    string[] words = p.Replace("*", " * ").Split(new[] { ' ', '\n', '\t' }, StringSplitOptions.RemoveEmptyEntries);
                    return string.Concat(words.Take(words.Length - 1));
                }).ToList();
                found[m.Groups[2].Value] = Tuple.Create(m.Groups[1].Value, types);
            }
            return found;
        }

        private static Dictionary<string, MethodInfo> Declarations()
        {
            return Native.GetMethods(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public)
                .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0)
                .ToDictionary(m => m.Name);
        }

        [Test]
        public void EveryExportIsDeclaredWithTheHeadersTypes()
        {
            var prototypes = HeaderPrototypes();
            var declared = Declarations();
            var types = CTypes();
            // The first 42, and the event-loop calls added after them.
            Assert.AreEqual(50, prototypes.Count);
            Assert.AreEqual(8, prototypes.Keys.Count(name => name.StartsWith("PL_", StringComparison.Ordinal)));
            CollectionAssert.AreEquivalent(prototypes.Keys, declared.Keys);
            foreach (var prototype in prototypes)
            {
                MethodInfo method = declared[prototype.Key];
                Assert.AreEqual("int32_t", prototype.Value.Item1, prototype.Key);
                Assert.AreEqual(typeof(int), method.ReturnType, prototype.Key);
                ParameterInfo[] parameters = method.GetParameters();
                Assert.AreEqual(prototype.Value.Item2.Count, parameters.Length, prototype.Key + ": argument count");
                for (int i = 0; i < parameters.Length; i++)
                {
                    string c = prototype.Value.Item2[i];
                    Assert.IsTrue(types.ContainsKey(c), prototype.Key + ": no C# type for " + c);
                    CollectionAssert.Contains(types[c], parameters[i].ParameterType,
                                              prototype.Key + " argument " + (i + 1) + " (" + c + ")");
                    // A pointer the library only reads is never an out parameter.
                    if (c.StartsWith("const", StringComparison.Ordinal))
                        Assert.IsFalse(parameters[i].IsOut, prototype.Key + " argument " + (i + 1));
                }
            }
        }

        [Test]
        public void EveryDeclarationIsAnUndecoratedStdCallImportOfTheLibrary()
        {
            foreach (MethodInfo method in Declarations().Values)
            {
                var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
                Assert.AreEqual("korvane", import.Value, method.Name);
                Assert.AreEqual(CallingConvention.StdCall, import.CallingConvention, method.Name);
                Assert.AreEqual(method.Name, import.EntryPoint ?? method.Name, method.Name);
                Assert.IsTrue(import.ExactSpelling, method.Name);
            }
        }

        [Test]
        public void TheDeclarationsAreTheModulesExports()
        {
            string map = Read("lib", "exports", "korvane.map");
            string globals = map.Substring(map.IndexOf("global:", StringComparison.Ordinal));
            globals = globals.Substring(0, globals.IndexOf("local:", StringComparison.Ordinal));
            var mapped = Regex.Matches(globals, @"^\s*([A-Za-z_0-9]+);", RegexOptions.Multiline)
                .Cast<Match>().Select(m => m.Groups[1].Value);
            string def = Read("lib", "exports", "korvane.def");
            var defined = Regex.Matches(def, @"^\s+([A-Za-z_0-9]+) @\d+", RegexOptions.Multiline)
                .Cast<Match>().Select(m => m.Groups[1].Value);
            CollectionAssert.AreEquivalent(mapped, Declarations().Keys);
            CollectionAssert.AreEquivalent(defined, Declarations().Keys);
        }

        [Test]
        public void TheRecordsHaveTheHeadersSizes()
        {
            Assert.AreEqual(104, Marshal.SizeOf(Internal("PrinterInfoBlock")));
            Assert.AreEqual(8, Marshal.SizeOf(Internal("PrinterListHead")));
            Assert.AreEqual(512, Marshal.SizeOf(Internal("InfoRequestListBlock")));
            Assert.AreEqual(512, Marshal.SizeOf(Internal("SettingValueListBlock")));
        }

        [Test]
        public void TheGeneratedTablesAreCurrent()
        {
            Run.Program("python3", Path.Combine(Paths.Source, "scripts", "generate_dotnet_tables.py") + " --check");
        }

        [Test]
        public void EveryDefineOfTheHeaderIsAConstant()
        {
            var defines = Regex.Matches(Read("include", "korvane.h"), @"^#define\s+([A-Z][A-Z0-9_]*)\s+(\S+)", RegexOptions.Multiline)
                .Cast<Match>().Where(m => !m.Groups[1].Value.StartsWith("KORVANE_", StringComparison.Ordinal)
                                          && !m.Groups[1].Value.Contains("(") && !m.Value.Contains(m.Groups[1].Value + "("))
                .Select(m => m.Groups[1].Value).ToList();
            var constants = typeof(KorvaneConstants).GetFields().Select(f => f.Name).ToList();
            CollectionAssert.IsNotEmpty(defines);
            CollectionAssert.AreEquivalent(defines, constants);
            // A few values read by the C compiler's rules, not the generator's.
            Assert.AreEqual(-0x09000001, KorvaneConstants.RC_BAD_PARAMETER);
            Assert.AreEqual(0xFBEFFFDFu, unchecked((uint)KorvaneConstants.XRC_BAD_DATA));
            Assert.AreEqual(0x99999999u, KorvaneConstants.PRINT_JOB_SEQUENCE);
            Assert.AreEqual("ff12::80:8800:1", KorvaneConstants.DISCOVERY_GROUP);
        }

        [Test]
        public void OneVersionForTheAssemblyTheProjectFileAndTheProject()
        {
            string cmake = Read("CMakeLists.txt");
            string version = Regex.Match(cmake, @"project\(korvane VERSION ([0-9.]+)").Groups[1].Value;
            string project = Read("dotnet", "Korvane.csproj");
            Assert.AreEqual(version, Regex.Match(project, "<Version>([^<]*)</Version>").Groups[1].Value);
            Assert.AreEqual(new Version(version + ".0"), Binding.GetName().Version);
            Assert.IsNotEmpty(Binding.GetName().GetPublicKeyToken(), "strong-named, for the global assembly cache");
        }
    }
}
