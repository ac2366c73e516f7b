package com.qev.iot.xrb.test;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;

// How the runtime runs the function: `java -jar <code> <class>::<method>` with the event on
// standard input. The handler is a public method of a public class of this archive, taking one
// text; it is called on a new instance.
public final class Main {
  private Main() {}

  public static void main(String[] args) {
    if (args.length != 1 || args[0].isEmpty()) {
      System.err.println("usage: java -jar <code> <class>::<method>   (the event on standard input)");
      System.exit(2);
    }
    String handler = args[0];
    int sep = handler.indexOf("::");
    String className = sep < 0 ? handler : handler.substring(0, sep);
    String methodName = sep < 0 ? "handleRequest" : handler.substring(sep + 2);
    try {
      String event = new String(readAll(System.in), StandardCharsets.UTF_8);
      Class<?> type = Class.forName(className, true, Main.class.getClassLoader());
      Method method = type.getMethod(methodName, String.class);
      Object target = type.getDeclaredConstructor().newInstance();
      method.invoke(target, event);
      System.out.flush();
    } catch (ClassNotFoundException | NoSuchMethodException e) {
      System.err.println("no handler " + handler + " in this archive");
      System.exit(1);
    } catch (ReflectiveOperationException | IOException | RuntimeException e) {
      Throwable cause = e.getCause() != null ? e.getCause() : e;
      System.err.println("handler " + handler + " failed: " + cause);
      System.exit(1);
    }
  }

  private static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] buf = new byte[8192];
    for (int n; (n = in.read(buf)) > 0; ) out.write(buf, 0, n);
    return out.toByteArray();
  }
}
