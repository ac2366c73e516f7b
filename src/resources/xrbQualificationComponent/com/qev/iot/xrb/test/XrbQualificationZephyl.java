package com.qev.iot.xrb.test;

// The qualification function: the runtime hands it every message of the component's topic,
// and it logs that it received one, with the event, on a line of the component's log.
public class XrbQualificationZephyl {
  public String handleRequest(String event) {
    String line = "XrbQualificationZephyl received event: " + event;
    System.out.println(line);
    return line;
  }
}
