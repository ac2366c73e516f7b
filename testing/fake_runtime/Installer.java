package fakeruntime;

import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;

// The fake runtime's installer, run from the unpacked archive as
//   java -Droot=<R> [-Dlog.store=FILE] -jar [-Dlog.level=...] <unpacked>/lib/Quillmarsh.jar
//        [--qev-region <region>] [-u <user>[:<group>]] --start false
// It lays out the install root R: the loader (alts/current/distro/bin/loader) with this
// archive beside it (alts/current/distro/lib/Quillmarsh.jar), the command-line tool
// (bin/quillmarsh-cli), config/ with the effective configuration naming the version, logs/ with
// quillmarsh.log, and work/. It never starts the runtime: the loader does that.
public final class Installer {
  private Installer() {}

  private static final String DISTRO = "alts/current/distro";

  public static void main(String[] args) {
    try {
      System.exit(run(args));
    } catch (IOException | URISyntaxException | RuntimeException e) {
      System.err.println("installer: " + e);
      System.exit(1);
    }
  }

  static int run(String[] args) throws IOException, URISyntaxException {
    String rootText = System.getProperty("root", "");
    if (rootText.isEmpty()) return usage("the install root is missing: give -Droot=<folder>");
    Path root = Paths.get(rootText);
    if (!root.isAbsolute()) return usage("the install root must be an absolute path: " + rootText);
    root = root.normalize();
    String region = "";
    String user = "";
    String start = "";
    for (int i = 0; i < args.length; i++) {
      String arg = args[i];
      if (i + 1 >= args.length) return usage("option " + arg + " needs a value");
      String value = args[++i];
      switch (arg) {
        case "--qev-region": region = value; break;
        case "-u": case "--component-default-user": user = value; break;
        case "--start": start = value; break;
        default: return usage("unknown option " + arg);
      }
    }
    if (!start.equals("false")) {
      return usage("this runtime is started by its loader only: give --start false");
    }

    String version = Installer.class.getPackage().getImplementationVersion();
    if (version == null) version = "";
    Path distro = root.resolve(DISTRO);
    for (Path dir : new Path[] {distro.resolve("bin"), distro.resolve("lib"), root.resolve("bin"),
                                root.resolve("config"), root.resolve("logs"), root.resolve("work")}) {
      Files.createDirectories(dir);
    }
    Path self = Paths.get(Installer.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    Path installedJar = distro.resolve("lib/Quillmarsh.jar");
    if (!Files.exists(installedJar) || !Files.isSameFile(self, installedJar)) {
      Files.copy(self, installedJar, StandardCopyOption.REPLACE_EXISTING);
    }
    writeTool("loader.sh", distro.resolve("bin/loader"));
    writeTool("quillmarsh-cli.sh", root.resolve("bin/quillmarsh-cli"));
    Files.write(root.resolve("config/effectiveConfig.yaml"),
        ("---\nservices:\n  qev.quillmarsh.Corvane:\n    version: \"" + version + "\"\n")
            .getBytes(StandardCharsets.UTF_8));

    String done = "installed Corvane " + version + " in " + root + " (region " + region
        + ", components run as " + user + ")";
    Files.write(root.resolve("logs/quillmarsh.log"),
        (Instant.now() + " [installer] " + done + "\n").getBytes(StandardCharsets.UTF_8),
        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    System.out.println("Successfully " + done);
    return 0;
  }

  private static void writeTool(String resource, Path target) throws IOException {
    try (InputStream in = Installer.class.getResourceAsStream(resource)) {
      if (in == null) throw new IOException("the archive lacks " + resource);
      Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
    }
    Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rwxr-xr-x"));
  }

  private static int usage(String why) {
    System.err.println("installer: " + why);
    System.err.println("usage: java -Droot=<install root> -jar Quillmarsh.jar "
        + "[--qev-region <region>] [-u <user>[:<group>]] --start false");
    return 2;
  }
}
